// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TDBNavigator.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QPointer>
#include <QStyle>

#include <utility>

namespace zentik {

namespace {

// The style's icon, one for every navigator of that style: each holds its pixmaps in several sizes, read when it is
// made. Kept by the application, so that they go with it.
QIcon SharedIcon(const QStyle* style, QStyle::StandardPixmap which) {
    struct TIcons : QObject {
        QHash<std::pair<const QStyle*, int>, QIcon> Icons;
    };
    // The pointer turns null when the application object deletes its child, so a later call makes
    // a new holder instead of using a deleted one.
    static QPointer<TIcons> icons;
    if (!icons) {
        icons = new TIcons;
        icons->setParent(QCoreApplication::instance());
    }
    // A new key gets a null icon, filled just below; later navigators with the same style and
    // pixmap share that entry.
    QIcon& icon = icons->Icons[{style, which}];
    if (icon.isNull())
        icon = style->standardIcon(which);
    return icon;
}

} // namespace

TDBNavigator::TDBNavigator(TDataTable& table, std::function<bool()> confirmDelete, QWidget* parent)
    : QWidget(parent), FTable(table), FConfirmDelete(std::move(confirmDelete)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto button = [&](const char* name, QStyle::StandardPixmap icon, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(SharedIcon(style(), icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        layout->addWidget(b);
        return b;
    };
    First = button("First", QStyle::SP_MediaSkipBackward, QStringLiteral("В начало"));
    Prior = button("Prior", QStyle::SP_MediaSeekBackward, QStringLiteral("Назад"));
    Next = button("Next", QStyle::SP_MediaSeekForward, QStringLiteral("Вперед"));
    Last = button("Last", QStyle::SP_MediaSkipForward, QStringLiteral("В конец"));
    Delete = button("Delete", QStyle::SP_DialogDiscardButton, QStringLiteral("Удалить запись"));
    layout->addStretch();
    connect(First, &QToolButton::clicked, this, [this] { FTable.First(); });
    connect(Prior, &QToolButton::clicked, this, [this] { FTable.Prior(); });
    connect(Next, &QToolButton::clicked, this, [this] { FTable.Next(); });
    connect(Last, &QToolButton::clicked, this, [this] { FTable.Last(); });
    connect(Delete, &QToolButton::clicked, this, [this] {
        // Emptiness is tested first, so nothing is asked when there is no row to delete. An empty
        // FConfirmDelete must not be called: std::function would throw.
        if (!FTable.IsEmpty() && (!FConfirmDelete || FConfirmDelete()))
            FTable.Delete();
    });
    // Subscribed after the buttons exist, since UpdateButtons uses them all. The direct call below
    // sets their state before any change arrives.
    FSubscription = FTable.Subscribe([this](const TTableChange&) { UpdateButtons(); });
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
    // The subscribed callback captures this object, so it is withdrawn here; the table must
    // therefore outlive the navigator.
    FTable.Unsubscribe(FSubscription);
}

void TDBNavigator::UpdateButtons() {
    const bool rows = !FTable.IsEmpty();
    // RecNo counts from 1. Of 3 rows, row 1 turns off First and Prior, row 3 turns off Next and
    // Last; with a single row both tests hold and only Delete stays enabled.
    const bool atFirst = FTable.RecNo() <= 1;
    const bool atLast = FTable.RecNo() >= FTable.RecordCount();
    First->setEnabled(rows && !atFirst);
    Prior->setEnabled(rows && !atFirst);
    Next->setEnabled(rows && !atLast);
    Last->setEnabled(rows && !atLast);
    Delete->setEnabled(rows);
}

} // namespace zentik
