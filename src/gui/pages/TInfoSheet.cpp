// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TInfoSheet.h"

#include <QVBoxLayout>

#include "gui/pages/TCreditPage.h"
#include "gui/pages/THistoryPage.h"
#include "gui/pages/TInfoPage.h"
#include "gui/pages/TPaymentPage.h"
#include "gui/requests/TRequestRunner.h"

namespace zentik {

// Creates its four pages together with itself and hands each the context it was given, so they
// work on the same objects. The information page stands first and is the one reread when the sheet
// comes up; the sheet itself does not read the others.
TInfoSheet::TInfoSheet(const TPageContext& context, QWidget* parent) : TPage(context, parent) {
    setObjectName("TSInfo");
    auto* layout = new QVBoxLayout(this);
    PageControlInfo = new TPageTabs(this);
    PageControlInfo->setObjectName("PageControlInfo");
    TSInformation = new TInfoPage(context);
    TSPayment = new TPaymentPage(context);
    TSCredit = new TCreditPage(context);
    TSHistory = new THistoryPage(context);
    PageControlInfo->addTab(TSInformation, QStringLiteral("Информация"));
    PageControlInfo->addTab(TSPayment, QStringLiteral("Пополнить счет"));
    PageControlInfo->addTab(TSCredit, QStringLiteral("Активация кредита"));
    PageControlInfo->addTab(TSHistory, QStringLiteral("История"));
    layout->addWidget(PageControlInfo);
}

void TInfoSheet::Shown() {
    // A show before start-up has begun sends no request.
    if (FContext.Started())
        FContext.Runner.RunIfIdle([this] { TSInformation->ActionInfoShowExecute(); });
}

} // namespace zentik
