// SPDX-License-Identifier: GPL-3.0-or-later
// The pages on their own, each made on a context of the test's without the window, and the account state under them:
// what a page does as it comes up through its tabs, and what the state keeps and tells.
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

#include "core/base/TDateTime.h"
#include "core/store/BalanceHistory.h"
#include "core/store/UnitDM.h"
#include "gui/pages/PageFixture.h"
#include "gui/pages/TCreditPage.h"
#include "gui/pages/THistoryPage.h"
#include "gui/pages/TInfoPage.h"
#include "gui/pages/TInfoSheet.h"
#include "gui/pages/TMessagesPage.h"
#include "gui/pages/TNewsPage.h"
#include "gui/pages/TPaymentPage.h"
#include "gui/pages/TReportsPage.h"
#include "gui/pages/TSettingsPage.h"
#include "gui/widgets/TAccountList.h"
#include "gui/widgets/TDBGrid.h"
#include "gui/widgets/TWebBrowser.h"

using namespace zentik;
using namespace zentik::test;

namespace {

const QString kIvanov =
    QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD");

} // namespace

class PagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTestCabinet> FCabinet;
    std::unique_ptr<TPageParts> FParts;
    std::atomic<int> FFeedRequests{0};

    // A window of the test's holding `tabs`, the pages of one context, as the program's window would.
    struct TWindow {
        QMainWindow Window;
        TPageTabs* Tabs = new TPageTabs;
        TWindow() {
            Window.setCentralWidget(Tabs);
            Window.resize(580, 480);
        }
    };

private slots:
    void init() {
        FFeedRequests = 0;
        FCabinet = std::make_unique<TTestCabinet>();
        FCabinet->Server().Get("/rss.xml", [this](const httplib::Request&, httplib::Response& res) {
            ++FFeedRequests;
            res.set_content(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><channel><item><title>News of the day</title>"
                "<link>http://news.invalid/1</link><description>More</description></item></channel></rss>",
                "application/rss+xml");
        });
        FCabinet->Start();
        FParts = std::make_unique<TPageParts>();
        QVERIFY(FParts->LogIn(*FCabinet));
    }
    void cleanup() {
        FParts.reset();
        FCabinet.reset();
    }

    // One summary read whole is what everybody sees: the state keeps it, adds it to the balance history once, and
    // says so once. A read that fails keeps the last good one; the connection state says once why.
    void theAccountStateKeepsTheLastGoodSummary() {
        TAccountState& account = FParts->Account;
        QSignalSpy changed(&account, &TAccountState::Changed);
        QVERIFY(!account.Summary());
        QCOMPARE(account.BasicAccount(), 0);

        QVERIFY(account.ReadSummary(FParts->Zentik));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(account.BasicAccount(), 1001);
        QCOMPARE(account.Balance(), Currency::FromRaw(12345000));
        QCOMPARE(account.Credit(), Currency::FromUnits(100));
        QCOMPARE(FParts->Store.ADODSBalanceHistory.RecordCount(), 1);
        QVERIFY(account.Forecast().Kind == TForecast::TKind::TooLittleHistory);

        FParts->Zentik.GetHTTPInterval = 0; // each read asks the cabinet (once the clock moved)
        QTest::qWait(2);
        QVERIFY(account.ReadSummary(FParts->Zentik)); // the same figures: no second reading in the history
        QCOMPARE(FParts->Store.ADODSBalanceHistory.RecordCount(), 1);
        auto a = FCabinet->Account();
        a.Balance = "1000.00";
        FCabinet->SetAccount(a);
        QTest::qWait(2);
        QVERIFY(account.ReadSummary(FParts->Zentik));
        QCOMPARE(account.Balance(), Currency::FromUnits(1000));
        QCOMPARE(FParts->Store.ADODSBalanceHistory.RecordCount(), 2);
        const int reads = changed.count();

        QVERIFY(account.Connection().State() == TConnectionState::TState::Connected);
        FCabinet.reset(); // the cabinet gone
        QVERIFY(!account.ReadSummary(FParts->Zentik));
        QVERIFY(!account.ReadSummary(FParts->Zentik));
        QCOMPARE(account.Balance(), Currency::FromUnits(1000));
        QVERIFY(account.Connection().State() == TConnectionState::TState::NoNetwork);
        QVERIFY(account.Connection().LastGoodReading().has_value());
        QCOMPARE(changed.count(), reads + 1);

        // The flag tells only of a change.
        account.SetNewMessage(true);
        account.SetNewMessage(true);
        QCOMPARE(changed.count(), reads + 2);
        QVERIFY(account.NewMessage());
    }

    // The forecast keeps the readings it took between summaries and adds the rows appended since; a history changed
    // otherwise (an old row corrected, another account's readings) is read again. Each forecast is the one the whole
    // history gives.
    void theForecastFollowsTheWholeHistory() {
        TAccountState& account = FParts->Account;
        TDataTable& history = FParts->Store.ADODSBalanceHistory;
        const double today = std::floor(Now().Value);
        for (int day = 40; day >= 1; --day)
            QVERIFY(RecordBalance(history, 1001, Currency::FromUnits(2000 - 10 * (40 - day)), {},
                                  TDateTime{today - day + 0.5}));
        FParts->Zentik.GetHTTPInterval = 0;
        auto fromScratch = [&] {
            return ForecastText(MakeForecast(BalancePoints(history, 1001), Now()), FParts->FormatSettings);
        };
        auto spend = [&](int perDay) {
            for (std::size_t row = 0; row < static_cast<std::size_t>(history.RecordCount()); ++row) {
                history.MoveTo(static_cast<int>(row) + 1);
                if (history.FieldByName("Account").AsInteger() != 1001 || row >= 40)
                    continue;
                history.Edit();
                history.FieldByName("Balance").SetAsCurrency(Currency::FromUnits(3000 - perDay * static_cast<int>(row)));
                history.Post();
            }
        };
        struct TStep {
            const char* Name;
            std::function<void()> Change;
            const char* Balance; // what the cabinet says next
        } const steps[] = {
            {"the first summary", [] {}, "1590.00"},
            {"a reading appended", [] {}, "1580.00"},
            {"old readings corrected", [&] { spend(25); }, "1570.00"},
            {"another account's reading between", [&] {
                 QVERIFY(RecordBalance(history, 2002, Currency::FromUnits(5), {}, TDateTime{today + 0.01}));
             }, "1560.00"},
        };
        for (const TStep& step : steps) {
            step.Change();
            auto a = FCabinet->Account();
            a.Balance = step.Balance;
            FCabinet->SetAccount(a);
            QTest::qWait(2);
            QVERIFY2(account.ReadSummary(FParts->Zentik), step.Name);
            QCOMPARE(ForecastText(account.Forecast(), FParts->FormatSettings), fromScratch());
        }
        QVERIFY(account.Forecast().SpendPerDay > Currency::FromUnits(20)); // the corrected spend, not the first one
    }

    // The information tab, made without the window: as it comes up it reads the information page, whose labels and
    // the tray alike show the state's summary; before start-up it reads nothing. Its sub-tabs come up on their own.
    void theInformationTabReadsAsItComesUp() {
        TWindow window;
        auto* settings = new TSettingsPage(FParts->Context());
        auto* info = new TInfoSheet(FParts->Context());
        window.Tabs->addTab(settings, QStringLiteral("Настройки"));
        window.Tabs->addTab(info, QStringLiteral("Информация"));
        QCOMPARE(window.Tabs->currentWidget(), settings);

        FParts->Started = false;
        window.Tabs->setCurrentWidget(info);
        QVERIFY(!FParts->Account.Summary());
        QVERIFY(info->TSInformation->LabelFullName->text().isEmpty());

        FParts->Started = true;
        window.Tabs->setCurrentWidget(settings);
        window.Tabs->setCurrentWidget(info);
        QVERIFY(FParts->Account.Summary());
        QCOMPARE(info->TSInformation->LabelFullName->text(), kIvanov);
        QCOMPARE(info->TSInformation->LabelAccountNumber->text(), QString("1001"));
        QCOMPARE(info->TSInformation->LabelForecast->text(),
                 QStringLiteral("Прогноза нет: история баланса короче трёх дней")); // not "Прогноз: Прогноза нет"

        // A summary read by someone else (the window's tick) shows here too, and with three weeks of history the
        // forecast is one.
        const double today = std::floor(Now().Value);
        for (int d = 20; d >= 1; --d) // 100 a day down to today's 1 234,50
            QVERIFY(RecordBalance(FParts->Store.ADODSBalanceHistory, 1001, Currency::FromRaw(12345000 + 1000000LL * d),
                                  Currency::FromUnits(100), TDateTime{today - d + 0.01}));
        auto a = FCabinet->Account();
        a.FullName = "Petrov";
        FCabinet->SetAccount(a);
        FParts->Zentik.GetHTTPInterval = 0;
        QTest::qWait(2);
        QVERIFY(FParts->Account.ReadSummary(FParts->Zentik));
        QCOMPARE(info->TSInformation->LabelFullName->text(), QString("Petrov"));
        QVERIFY2(info->TSInformation->LabelForecast->text().startsWith(QStringLiteral("Прогноз: Хватит примерно на ")),
                 qPrintable(info->TSInformation->LabelForecast->text()));

        // The card payment sub-tab fills its accounts as it comes up.
        info->PageControlInfo->setCurrentWidget(info->TSPayment);
        QCOMPARE(info->TSPayment->CBAccount->count(), 2);
        // Without a credit service the credit sub-tab asks nothing.
        const int before = static_cast<int>(FCabinet->Targets().size());
        info->PageControlInfo->setCurrentWidget(info->TSCredit);
        QCOMPARE(static_cast<int>(FCabinet->Targets().size()), before);
        // The history sub-tab builds its charts for the summary's account.
        info->PageControlInfo->setCurrentWidget(info->TSHistory);
        QVERIFY(info->TSHistory->ChartsBuilt());
    }

    // The reports and messages pages build their grids at their first display once the store is open, not before;
    // each coming up sets its periods anew. The settings page drops edits not applied as it comes up.
    void storePagesBuildTheirViewsAtTheirFirstDisplay() {
        TWindow window;
        auto* settings = new TSettingsPage(FParts->Context());
        auto* reports = new TReportsPage(FParts->Context());
        auto* messages = new TMessagesPage(FParts->Context());
        window.Tabs->addTab(settings, QStringLiteral("Настройки"));
        window.Tabs->addTab(reports, QStringLiteral("Отчеты"));
        window.Tabs->addTab(messages, QStringLiteral("Сообщения"));
        window.Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.Window));
        reports->BindStore();
        messages->BindStore();
        QVERIFY(reports->DBGridEh1 == nullptr && messages->DBGridEhMessages == nullptr);

        const QDate today = QDate::currentDate();
        reports->DTPStartPayments->setDate(today.addYears(-3));
        window.Tabs->setCurrentWidget(reports);
        QVERIFY(reports->DBGridEh1 != nullptr && reports->DBGridEh2 != nullptr);
        QCOMPARE(reports->DTPStartPayments->date(), today.addMonths(-1));
        QVERIFY(messages->DBGridEhMessages == nullptr);
        window.Tabs->setCurrentWidget(messages);
        QVERIFY(messages->DBGridEhMessages != nullptr);
        QCOMPARE(messages->DTPStartMessages->date(), today.addDays(-7));

        FParts->Settings.Login = "ivanov";
        settings->LELogin->setText("edited");
        window.Tabs->setCurrentWidget(settings);
        QCOMPARE(settings->LELogin->text(), QString("ivanov"));

        // A page already on show when its store opens builds at once.
        auto* late = new TReportsPage(FParts->Context());
        window.Tabs->addTab(late, QStringLiteral("Ещё"));
        window.Tabs->setCurrentWidget(late);
        late->BindStore();
        QVERIFY(late->DBGridEh1 != nullptr);
    }

    // The news page follows the window: chosen while the window is hidden it loads nothing, and the window's showing
    // it loads it, as choosing it in a window on show does. Before start-up nothing loads.
    void theNewsPageFollowsTheWindow() {
        FParts->Config.RSSPortal = "http://127.0.0.1:" + std::to_string(FCabinet->Port()) + "/rss.xml";
        TWindow window;
        auto* settings = new TSettingsPage(FParts->Context());
        auto* news = new TNewsPage(FParts->Context());
        window.Tabs->addTab(settings, QStringLiteral("Настройки"));
        window.Tabs->addTab(news, QStringLiteral("Новости"));
        window.Tabs->setCurrentWidget(news);
        QVERIFY(Drained());
        QCOMPARE(FFeedRequests.load(), 0);

        window.Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.Window));
        QTRY_COMPARE(FFeedRequests.load(), 1);
        QTRY_VERIFY(news->WebBrowser->toPlainText().contains("News of the day"));

        window.Tabs->setCurrentWidget(settings);
        FParts->Started = false;
        window.Tabs->setCurrentWidget(news);
        window.Window.hide();
        window.Window.show();
        QVERIFY(Drained());
        QCOMPARE(FFeedRequests.load(), 1);

        FParts->Started = true;
        window.Tabs->setCurrentWidget(settings);
        window.Tabs->setCurrentWidget(news);
        QTRY_COMPARE(FFeedRequests.load(), 2);
    }
};

QTEST_MAIN(PagesTest)
#include "PagesTest.moc"
