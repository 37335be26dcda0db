// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTextBrowser>

#include <string>

#include "core/store/TDataTable.h"

namespace zentik {

// A message's plain text as HTML for the viewer: the text escaped with its line breaks kept, and the web and mail
// addresses in it (http://, https://, ftp://, mailto: and www.) turned into links. Punctuation that ends a
// sentence is not part of a link.
QString MessageTextToHtml(const QString& text);

// A read-only viewer of one text column of a table's current row. It follows the table: a move, a change of the
// current row or a reload shows the new text. Links in the text are reported with the mouse button that clicked
// them; the viewer itself never follows a link or loads anything.
class TDBRichEdit : public QTextBrowser {
    Q_OBJECT
public:
    TDBRichEdit(TDataTable& table, std::string field, QWidget* parent = nullptr);
    ~TDBRichEdit() override;

    // Empties the viewer until the table's current row changes again.
    void Clear();
    // The text shown, as plain text.
    QString Text() const { return toPlainText(); }

signals:
    void URLClick(const QString& url, Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void ShowCurrent();

    TDataTable& FTable;
    int FColumn;
    int FSubscription = 0;
    QString FPressedAnchor;
};

} // namespace zentik
