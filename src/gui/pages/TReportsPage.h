// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QColor>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "core/base/TFormatSettings.h"
#include "gui/pages/TPage.h"

namespace zentik {

class TDBGrid;
class TDBNavigator;
class TDBText;
class TDM;
class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TZentik;

// The reports page: the payments and the traffic report of a chosen period, each loaded from the cabinet into the
// store and shown from there.
class TReportsPage : public TPage {
    Q_OBJECT
public:
    explicit TReportsPage(const TPageContext& context, QWidget* parent = nullptr);

    // The store has loaded its tables: the payments take the grid's order, and the grids, navigators and the period
    // text show them from the page's first display on.
    void BindStore();
    // The page comes into view: the handler of the report shown.
    void ShowCurrentReport();
    void Shown() override { ShowCurrentReport(); }

    void TSReportPaymentShow();
    void ActionLoadPaymentsExecute();
    static QColor DBGridEh1DrawColumnCell(bool currentRow, bool focusedCell);
    void TSReportTrafficShow();
    void ActionLoadTrafficReportExecute();

    QTabWidget* PCReports = nullptr;
    QWidget *TSReportPayment = nullptr, *TSReportTraffic = nullptr;
    QDateEdit *DTPStartPayments = nullptr, *DTPStopPayments = nullptr, *DTPStartTraffic = nullptr,
              *DTPStopTraffic = nullptr;
    QPushButton *Button4 = nullptr, *ButtonTrafficReport = nullptr;
    QAction *ActionLoadPayments = nullptr, *ActionLoadTrafficReport = nullptr;
    // Built at the page's first display once the store is open (BindStore); null until then.
    TDBGrid *DBGridEh1 = nullptr, *DBGridEh2 = nullptr;
    TDBNavigator *DBNavigator2 = nullptr, *DBNavigator3 = nullptr;
    TDBText* DBText1 = nullptr;

private:
    void BuildViews() override;
    bool ConfirmDelete();
    void LoadPaymentPeriod();
    void LoadTrafficPeriod();

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TDM& FDM;
    TUserInterface& FUi;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
    QVBoxLayout *FPaymentsHolder = nullptr, *FTrafficHolder = nullptr;
    QHBoxLayout* FTrafficRow = nullptr;
};

} // namespace zentik
