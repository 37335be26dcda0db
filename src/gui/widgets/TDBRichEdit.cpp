// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDBRichEdit.h"

#include <QMouseEvent>
#include <QRegularExpression>

#include "gui/widgets/QtText.h"

namespace zentik {

QString MessageTextToHtml(const QString& text) {
    static const QRegularExpression link(QStringLiteral(R"((?:(?:https?|ftp)://|mailto:|www\.)[^\s<>"]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?)]}'");
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap\">");
    qsizetype from = 0;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString address = m.captured();
        while (!address.isEmpty() && trailing.contains(address.back()))
            address.chop(1);
        const bool bare = address.compare(QStringLiteral("www."), Qt::CaseInsensitive) == 0 ||
                          address.endsWith(QStringLiteral("://")) ||
                          address.compare(QStringLiteral("mailto:"), Qt::CaseInsensitive) == 0;
        if (bare)
            continue;
        html += text.mid(from, m.capturedStart() - from).toHtmlEscaped();
        const QString target = address.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)
                                   ? QStringLiteral("http://") + address
                                   : address;
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), address.toHtmlEscaped());
        from = m.capturedStart() + address.size();
    }
    html += text.mid(from).toHtmlEscaped();
    html += QStringLiteral("</div>");
    return html;
}

TDBRichEdit::TDBRichEdit(TDataTable& table, std::string field, QWidget* parent)
    : QTextBrowser(parent), FTable(table), FColumn(table.FieldIndex(field)) {
    if (FColumn < 0)
        throw EDatabaseError("Field '" + field + "' not found");
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    FSubscription = FTable.Subscribe([this](const TTableChange& change) {
        // A change to another row leaves what is shown; an insert or a delete moves the current row.
        if (change.Kind == TTableChange::RowChanged && change.Row != FTable.RecNo() - 1)
            return;
        ShowCurrent();
    });
    ShowCurrent();
}

TDBRichEdit::~TDBRichEdit() {
    FTable.Unsubscribe(FSubscription);
}

void TDBRichEdit::Clear() {
    clear();
}

void TDBRichEdit::ShowCurrent() {
    // Read from the stored row: a row being inserted or edited shows once it is stored.
    if (FTable.IsEmpty() || FTable.RecNo() < 1 || FTable.State() == TDataTable::TState::Insert) {
        clear();
        return;
    }
    const auto row = static_cast<std::size_t>(FTable.RecNo() - 1);
    const auto column = static_cast<std::size_t>(FColumn);
    setHtml(FTable.IsNull(row, column) ? QString() : MessageTextToHtml(Q(FTable.TextAt(row, column))));
}

void TDBRichEdit::mousePressEvent(QMouseEvent* event) {
    FPressedAnchor = anchorAt(event->position().toPoint());
    QTextBrowser::mousePressEvent(event);
}

void TDBRichEdit::mouseReleaseEvent(QMouseEvent* event) {
    const QString anchor = anchorAt(event->position().toPoint());
    const bool click = !anchor.isEmpty() && anchor == FPressedAnchor;
    FPressedAnchor.clear();
    if (click) {
        event->accept();
        emit URLClick(anchor, event->button());
        return;
    }
    QTextBrowser::mouseReleaseEvent(event);
}

QVariant TDBRichEdit::loadResource(int, const QUrl&) {
    return {}; // a message never makes the viewer load anything, images included
}

} // namespace zentik
