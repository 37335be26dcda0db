// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TInfoPage.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "core/cabinet/EventLog.h"
#include "core/cabinet/LinkState.h"
#include "core/cabinet/ServiceTreeTexts.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/store/BalanceHistory.h"
#include "gui/state/TAccountState.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

namespace {

// Builds the information page and fills it from two separate readings. The summary is read into
// the account state, whose Changed signal then makes the page redraw its labels, so the labels
// never take data straight from the request. The service list goes directly into the tree, which
// is rebuilt whole, and the monitored traffic counts met on the way are passed to the account
// state. A full refresh runs the summary first, then the tree, and emits Refreshed last. Without a
// connection the handlers return at once and the page keeps what it shows.
void SetValue(QLabel* label, const QString& text, const QColor& color, bool bold) {
    label->setText(text);
    QPalette palette = label->palette();
    // An invalid color, which callers pass as {}, brings back the application's own text color.
    // Without this a label that was once red would stay red when its next value has no color of
    // its own.
    palette.setColor(QPalette::WindowText,
                     color.isValid() ? color : QApplication::palette().color(QPalette::WindowText));
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

} // namespace

TInfoPage::TInfoPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FConfig(context.Config), FFormatSettings(context.FormatSettings),
      FAccount(context.Account) {
    setObjectName("TSInformation");
    auto* page = new QVBoxLayout(this);
    auto* panel = new QFrame(this);
    panel->setObjectName("PanelInfo");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(panel);
    grid->setVerticalSpacing(2);
    const std::pair<const char*, QString> rows[] = {
        {"LabelFullName", QStringLiteral("Полное имя")},
        {"LabelLogin", QStringLiteral("Логин")},
        {"LabelAccountNumber", QStringLiteral("Номер основного лицевого счета")},
        {"LabelBalance", QStringLiteral("Баланс основного лицевого счета")},
        {"LabelCredit", QStringLiteral("Кредит основного лицевого счета")},
        {"LabelBlockType", QStringLiteral("Блокировка")},
        {"LabelInternetStatus", QStringLiteral("Статус интернета")},
    };
    // The members stand in the same order as the captions above: index i ties a caption, an object
    // name and a member together. A row added to one array needs its partner at the same place in
    // the other, and the 7 and 6 in the loop grow with them.
    QLabel** values[] = {&LabelFullName, &LabelLogin,     &LabelAccountNumber, &LabelBalance,
                         &LabelCredit,   &LabelBlockType, &LabelInternetStatus};
    for (int i = 0; i < 7; ++i) {
        // Entry i takes grid row 2i and the line under it row 2i + 1: the balance, i = 3, stands
        // in row 6 with its line in row 7. The last entry, i = 6, has no line below it.
        grid->addWidget(new QLabel(rows[i].second, panel), i * 2, 0);
        auto* value = new QLabel(panel);
        value->setObjectName(rows[i].first);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont bold = value->font();
        bold.setBold(true);
        value->setFont(bold);
        grid->addWidget(value, i * 2, 1);
        *values[i] = value;
        if (i < 6) {
            auto* bevel = new QFrame(panel);
            bevel->setFrameShape(QFrame::HLine);
            bevel->setFrameShadow(QFrame::Raised);
            grid->addWidget(bevel, i * 2 + 1, 0, 1, 2);
        }
    }
    page->addWidget(panel);
    LabelDataAge = new QLabel(this);
    LabelDataAge->setObjectName("LabelDataAge");
    LabelDataAge->setWordWrap(true);
    LabelDataAge->hide();
    page->addWidget(LabelDataAge);
    // What the balance history says of the time left: how long the money lasts, and a monthly charge's day.
    LabelForecast = new QLabel(this);
    LabelForecast->setObjectName("LabelForecast");
    LabelForecast->setWordWrap(true);
    page->addWidget(LabelForecast);

    TreeView = new QTreeWidget(this);
    TreeView->setObjectName("TreeView");
    TreeView->setHeaderHidden(true);
    TreeView->setIndentation(19);
    // A service line longer than the page ends in "…" and shows whole in its tooltip: nothing hides past the edge.
    TreeView->header()->setStretchLastSection(true);
    TreeView->setTextElideMode(Qt::ElideRight);
    QFont bold = TreeView->font();
    bold.setBold(true);
    TreeView->setFont(bold);
    page->addWidget(TreeView, 1);

    // Any change of the account state redraws the labels, also one this page did not ask for. With
    // the page as the context object the connection ends when the page is destroyed.
    connect(&FAccount, &TAccountState::Changed, this, [this] { ShowSummary(); });
}

// Decides which classes get a line in the tree. It is independent of the monitored list, so a
// class may be in either, both or neither.
bool TInfoPage::IsVisibleTrafficClass(const std::string& name) const {
    return IsClassInList(FConfig.VisibleTrafficClass, name);
}

bool TInfoPage::IsMonitorTrafficClass(const std::string& name) const {
    return IsClassInList(FConfig.MonitorTrafficClass, name);
}

void TInfoPage::ActionInfoShowExecute() {
    if (!FZentik.Connected)
        return;
    TWaitCursor wait;
    ActionUserReportShowExecute();
    ActionServiceListShowExecute();
    // Comes after both readings have been tried, so a listener finds the new labels and tree in
    // place. It does not tell whether either reading succeeded.
    emit Refreshed();
}

void TInfoPage::ActionUserReportShowExecute() {
    if (!FZentik.Connected)
        return;
    if (LogsSteps(FZentik.DebugLevel))
        FZentik.WriteLog("UserReportShowExecute");
    FAccount.ReadSummary(FZentik); // shown as the account state tells of it
}

void TInfoPage::ShowSummary() {
    // The account state can change before a summary has ever been read; the labels then stay as
    // they are.
    if (!FAccount.Summary())
        return;
    const TUserReport& report = *FAccount.Summary();
    SetValue(LabelFullName, Q(report.FullName), {}, true);
    SetValue(LabelLogin, Q(report.Login), {}, true);
    SetValue(LabelAccountNumber, QString::number(report.BasicAccount), {}, true);
    // Zero counts as a good balance: 0 shows green, and red begins below it.
    SetValue(LabelBalance, Q(FormatCurrency(report.Balance, FFormatSettings, 2)),
             report.Balance >= Currency{} ? QColor(0, 128, 0) : QColor(Qt::red), true);
    SetValue(LabelCredit, Q(FormatCurrency(report.Credit, FFormatSettings, 2)), {}, true);
    if (report.Blocked)
        SetValue(LabelBlockType, QStringLiteral("Заблокирован"), QColor(Qt::red), true);
    else
        SetValue(LabelBlockType, QStringLiteral("Отсутствует"), {}, false);
    if (report.InternetOn)
        SetValue(LabelInternetStatus, QStringLiteral("Включен"), QColor(0, 128, 0), true);
    else
        SetValue(LabelInternetStatus, QStringLiteral("Выключен"), QColor(Qt::red), false);
    // Figures that the last reading did not confirm, or that have grown old, say when they were read.
    const TConnectionState& link = FAccount.Connection();
    // A refresh time of zero or less in the configuration is replaced by 60000, so the age of the
    // figures is measured against a positive interval.
    const std::int64_t refreshMs = FConfig.RefreshTime > 0 ? FConfig.RefreshTime : 60000;
    const bool current = link.Fault() == TLinkFault::None && link.FiguresCurrent(refreshMs);
    // With no good reading yet there is no time to name, and the branch below dereferences that
    // time.
    if (current || !link.LastGoodReading()) {
        LabelDataAge->hide();
    } else {
        QString age =
            QStringLiteral("Данные на ") + Q(FiguresTimeText(*link.LastGoodReading(), Now(), FFormatSettings));
        // Figures that are merely old show their time alone; after a fault the link's text follows
        // the time.
        if (link.Fault() != TLinkFault::None)
            age += QStringLiteral(" — ") + link.Text();
        LabelDataAge->setText(age);
        LabelDataAge->show();
    }
    const TForecast& forecast = FAccount.Forecast();
    // "Прогноза нет: …" says what it is by itself.
    const bool forecastMade = forecast.Kind == TForecast::TKind::Daily || forecast.Kind == TForecast::TKind::Monthly;
    QString text =
        (forecastMade ? QStringLiteral("Прогноз: ") : QString()) + Q(ForecastText(forecast, FFormatSettings));
    // The charge takes a second line of the same label; an empty text adds no line break.
    if (const std::string charge = NextChargeText(forecast, FFormatSettings); !charge.empty())
        text += "\n" + Q(charge);
    LabelForecast->setText(text);
}

void TInfoPage::ActionServiceListShowExecute() {
    if (!FZentik.Connected)
        return;
    if (LogsSteps(FZentik.DebugLevel))
        FZentik.WriteLog("UserReportShowExecute");
    const int count = FZentik.GetServiceList();
    if (count == -1)
        return; // the list shown is still fresh
    // The old tree goes only after the list was asked for and found not fresh. A count of 0 leaves
    // the tree empty.
    TreeView->clear();
    // Adds a line under a parent, which owns it, so clearing the tree also deletes it. The tooltip
    // repeats the text because the line may be cut short.
    auto node = [](QTreeWidgetItem* parent, const std::string& text) {
        auto* item = new QTreeWidgetItem(parent, QStringList{Q(text)});
        item->setToolTip(0, item->text(0));
        item->setExpanded(false);
        return item;
    };
    for (int i = 1; i <= count; ++i) {
        TService service;
        if (!FZentik.GetServiceRow(i, service))
            continue; // logged; a service that did not read is not shown
        auto* top = new QTreeWidgetItem(TreeView, QStringList{Q(ServiceNodeText(service, FFormatSettings))});
        top->setToolTip(0, top->text(0));
        // A service without a link has no details to ask for and stays a single line.
        if (service.Link.empty())
            continue;
        // The counts and rows below are asked for without naming a service, so this call has to
        // come before them in each pass.
        FZentik.GetServiceInfo(service.Link);
        QTreeWidgetItem* downloaded = node(top, TServiceTreeCaptions::Downloaded());
        for (int r = 1; r <= FZentik.GetDownloadedCount(); ++r) {
            TServiceInfoDownloaded row;
            FZentik.GetDownloadedRow(r, row);
            // Tested apart from visibility: a monitored class is reported to the account state
            // even when the tree does not show it.
            if (IsMonitorTrafficClass(row.TrafficClass))
                FAccount.ObserveTraffic(row.TrafficClass, row.Count);
            if (IsVisibleTrafficClass(row.TrafficClass))
                node(downloaded, DownloadedNodeText(row, FFormatSettings));
        }
        QTreeWidgetItem* prepaid = node(top, TServiceTreeCaptions::Prepaid());
        for (int r = 1; r <= FZentik.GetPrepaidCount(); ++r) {
            TTraficClassCount row;
            // The class is looked at only if the row was read; a row that failed gets no line.
            if (FZentik.GetPrepaidRow(r, row) && IsVisibleTrafficClass(row.TrafficClass))
                node(prepaid, PrepaidNodeText(row, FFormatSettings));
        }
        QTreeWidgetItem* borders = node(top, TServiceTreeCaptions::Borders());
        for (int r = 1; r <= FZentik.GetBorderCount(); ++r) {
            TBorderTraficClass row;
            if (FZentik.GetBorderRow(r, row) && IsVisibleTrafficClass(row.TrafficClass))
                node(borders, BorderNodeText(row, FFormatSettings));
        }
        QTreeWidgetItem* groups = node(top, TServiceTreeCaptions::IPGroups());
        for (int r = 1; r <= FZentik.GetIPGroupCount(); ++r) {
            TIPReport row;
            FZentik.GetIPGroupRow(r, row);
            // Groups pass no traffic class filter, so each row gets a line, with the login as a
            // child when there is one.
            QTreeWidgetItem* group = node(groups, IPGroupNodeText(row));
            if (!row.Login.empty())
                node(group, IPGroupLoginText(row));
        }
    }
}

} // namespace zentik
