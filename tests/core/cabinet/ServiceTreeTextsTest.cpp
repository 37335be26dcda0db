// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/base/Conversions.h"
#include "core/base/Win1251.h"
#include "core/cabinet/ServiceTreeTexts.h"

namespace zentik {
namespace {

// Pins the wording of the service tree's node texts and the fixed-decimal number format. Expected
// strings are UTF-8 literals, while the texts under test are built in Windows-1251, so results
// that may hold Cyrillic go through this helper before the comparison. A locale is passed
// explicitly wherever a date, number or amount is written.
std::string Utf8(const std::string& win1251) {
    return Win1251ToUtf8(win1251);
}

TEST(ServiceTreeTexts, NodeTextsFollowTheLocale) {
    const TFormatSettings ru = TFormatSettings::Russian();
    TService s;
    s.ServiceName = Utf8ToWin1251("Интернет ");
    s.TariffName = Utf8ToWin1251("Безлимит");
    s.PeriodStart = EncodeDateTime(2009, 1, 5); // midnight: the date alone
    s.PeriodEnd = EncodeDateTime(2009, 1, 31, 23, 59, 59);
    EXPECT_EQ(Utf8(ServiceNodeText(s, ru)), "Тариф: Безлимит, Расчетный период: 05.01.2009 - 31.01.2009 23:59:59");
    // Without a tariff the service name stands in, with no "Тариф: " before it. Its trailing space
    // is kept, hence the space before the comma.
    s.TariffName.clear();
    EXPECT_EQ(Utf8(ServiceNodeText(s, ru)), "Интернет , Расчетный период: 05.01.2009 - 31.01.2009 23:59:59");
    EXPECT_EQ(Utf8(ServiceNodeText(s, TFormatSettings::English())),
              "Интернет , Расчетный период: 1/5/2009 - 1/31/2009 11:59:59 PM");

    EXPECT_EQ(Utf8(DownloadedNodeText({"Internet", 1234.5675}, ru)), "Internet: 1234,568Mb");
    EXPECT_EQ(Utf8(PrepaidNodeText({"Local", 0}, ru)), "Local: 0,000Mb");
    // Currency counts ten-thousandths, so raw 9000 is 0,90.
    EXPECT_EQ(Utf8(BorderNodeText({"Internet", 10240, Currency::FromRaw(9000), ""}, ru)),
              "Internet: , Граница: 10240Mb, Стоимость: 0,90 р.Mb");
    TIPReport ip{"10.0.0.1", "255.255.255.0", "demo", ""};
    EXPECT_EQ(IPGroupNodeText(ip), "10.0.0.1/255.255.255.0");
    EXPECT_EQ(Utf8(IPGroupLoginText(ip)), "Логин: demo");
    EXPECT_EQ(Utf8(TServiceTreeCaptions::Downloaded()), "Скачано в текущем учетном периоде");
}

TEST(FormatFloatFixed, WritesFixedDecimalsWithTheLocaleSeparator) {
    const TFormatSettings ru = TFormatSettings::Russian();
    EXPECT_EQ(FormatFloatFixed(1234.5, 3, ru), "1234,500");
    // A negative that rounds to zero loses its minus sign.
    EXPECT_EQ(FormatFloatFixed(-0.0001, 3, ru), "0,000");
    EXPECT_EQ(FormatFloatFixed(-2.25, 1, TFormatSettings::English()), "-2.2"); // the binary value decides
    EXPECT_EQ(FormatFloatFixed(7, 0, ru), "7");
}

} // namespace
} // namespace zentik
