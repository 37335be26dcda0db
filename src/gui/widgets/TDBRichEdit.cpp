// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDBRichEdit.h"

#include <QMouseEvent>

#include <tuple>
#include <utility>

#include "gui/widgets/QtText.h"

namespace zentik {

namespace {

// The next address in `text` from `from`: "http://", "https://", "ftp://", "mailto:" or "www." (any case) and what
// follows it up to ASCII white space, "<", ">" or a quote; its start and length, or -1 and 0.
std::pair<qsizetype, qsizetype> NextAddress(const QString& text, qsizetype from) {
    static const QLatin1String starts[] = {QLatin1String("http://"), QLatin1String("https://"), QLatin1String("ftp://"),
                                           QLatin1String("mailto:"), QLatin1String("www.")};
    const auto addressChar = [](QChar c) {
        return c != ' ' && (c < '\t' || c > '\r') && c != '<' && c != '>' && c != '"'; // a no-break space too
    };
    for (qsizetype at = from; at < text.size(); ++at) {
        const QChar c = text[at].toLower();
        if (c != 'h' && c != 'f' && c != 'm' && c != 'w')
            continue;
        for (const QLatin1String& start : starts) {
            const qsizetype rest = at + start.size();
            if (rest >= text.size() ||
                !QStringView(text).mid(at, start.size()).startsWith(start, Qt::CaseInsensitive) ||
                !addressChar(text[rest]))
                continue;
            qsizetype end = rest;
            while (end < text.size() && addressChar(text[end]))
                ++end;
            return {at, end - at};
        }
    }
    return {-1, 0};
}

} // namespace

QString MessageTextToHtml(const QString& text) {
    static const QString trailing = QStringLiteral(".,;:!?)]}'");
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap\">");
    qsizetype from = 0;
    for (auto [at, length] = NextAddress(text, 0); at >= 0; std::tie(at, length) = NextAddress(text, at + length)) {
        QString address = text.mid(at, length);
        while (!address.isEmpty() && trailing.contains(address.back()))
            address.chop(1);
        const bool bare = address.compare(QStringLiteral("www."), Qt::CaseInsensitive) == 0 ||
                          address.endsWith(QStringLiteral("://")) ||
                          address.compare(QStringLiteral("mailto:"), Qt::CaseInsensitive) == 0;
        if (bare)
            continue;
        html += text.mid(from, at - from).toHtmlEscaped();
        const QString target = address.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)
                                   ? QStringLiteral("http://") + address
                                   : address;
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), address.toHtmlEscaped());
        from = at + address.size();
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
