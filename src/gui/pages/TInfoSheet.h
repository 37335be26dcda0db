// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/pages/TPage.h"

namespace zentik {

class TCreditPage;
class THistoryPage;
class TInfoPage;
class TPaymentPage;

// The "Информация" tab: the information, card payment, credit and history pages as its sub-tabs. Coming up once
// start-up has begun, it reads the information page anew, unless another request is under way.
class TInfoSheet : public TPage {
    Q_OBJECT
public:
    explicit TInfoSheet(const TPageContext& context, QWidget* parent = nullptr);

    void Shown() override;

    TPageTabs* PageControlInfo = nullptr;
    TInfoPage* TSInformation = nullptr;
    TPaymentPage* TSPayment = nullptr;
    TCreditPage* TSCredit = nullptr;
    THistoryPage* TSHistory = nullptr;
};

} // namespace zentik
