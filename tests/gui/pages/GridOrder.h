// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the data pages' tests check of a grid's rows and of the demo provider's state they start from.
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "gui/widgets/TDBGrid.h"

namespace zentik::test {

// A date-time `days` from today at `hour`, as the demo provider's state and the rows' names write it; the text sorts
// as the time does.
inline QString DayText(int days, int hour) {
    return QDateTime(QDate::currentDate().addDays(days), QTime(hour, 0)).toString("yyyy-MM-dd HH:mm:ss");
}

// The rows as the grid shows them stand in the order that its title's sort marker shows: by the marked column,
// newest first under a marker pointing up. `nameColumn` shows each row's date-time as DayText writes it.
inline void VerifyRowsFollowTheMarker(TDBGrid* grid, const std::string& field, int nameColumn) {
    QHeaderView* header = grid->View()->horizontalHeader();
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(grid->Model()->Column(header->sortIndicatorSection()).Field, field);
    const bool newestFirst = header->sortIndicatorOrder() == Qt::DescendingOrder;
    QAbstractItemModel* model = grid->View()->model();
    QStringList shown;
    for (int r = 0; r < model->rowCount(); ++r)
        shown << model->index(r, nameColumn).data().toString();
    QStringList ordered = shown;
    std::sort(ordered.begin(), ordered.end());
    if (newestFirst)
        std::reverse(ordered.begin(), ordered.end());
    QCOMPARE(shown, ordered);
}

// The provider's state with the first subscriber's `key` ("messages", "payments") replaced by `rows`, written to
// `file` for the provider's --state.
inline void WriteStateWith(const std::string& state, const char* key, const QJsonArray& rows, const QString& file) {
    QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(state)).object();
    QJsonArray subscribers = root["subscribers"].toArray();
    QJsonObject subscriber = subscribers[0].toObject();
    subscriber[key] = rows;
    subscribers[0] = subscriber;
    root["subscribers"] = subscribers;
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(root).toJson());
}

} // namespace zentik::test
