// SPDX-License-Identifier: GPL-3.0-or-later
// The cabinet's scraping primitives on any page, read the way the client's row readers read their pages.
//
// The client keeps its pages private and only fills them over the network, so the row readers are walked here
// through the same public pieces (the indexed page each reader reads, the primitives and conversions), cell by cell
// in their order. Small pages are also checked against the traditional form the primitives stand for: cut the text
// from the front with every tag found. An indexed page finds each cell without counting; every cell it gives, in
// random runs of requests over the page, a piece of it, and a copy stored again with a byte changed between two
// requests, must read as counting from the start.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/EConvertError.h"
#include "core/base/TDateTime.h"
#include "core/cabinet/TIndexedPage.h"
#include "core/cabinet/UnitZentik.h"

namespace {

using namespace zentik;

constexpr int kRowsRead = 8;                 // rows of each table walked
constexpr std::size_t kReferenceSize = 4096; // pages this short are also cut the traditional way
constexpr int kRequests = 96;                // requests of each random run over a page

// ---- the traditional form: the text cut from the front

int CutCount(std::string text, std::string_view tag) {
    int count = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag)) {
        text.erase(at, tag.size());
        ++count;
    }
    return count;
}

int CutCells(std::string_view text) {
    const std::size_t rowEnd = text.find("</TR>");
    return rowEnd == std::string_view::npos ? 0 : CutCount(std::string(text.substr(0, rowEnd + 1)), "<TD>");
}

std::string CutValue(const std::string& text) {
    const std::size_t end = text.find('<');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

std::string CutCell(int cell, int row, std::string_view page, int cells) {
    std::string text(page);
    long long steps = cell + static_cast<long long>(cells) * (static_cast<long long>(row) - 1);
    for (; steps > 0 && !text.empty(); --steps) {
        const std::size_t at = text.find("<TD>");
        text.erase(0, at == std::string::npos ? std::min<std::size_t>(3, text.size()) : at + 4);
    }
    return CutValue(text);
}

// ---- counting from the start of the page on every call

std::string CountedCell(int cell, int row, std::string_view page) {
    long long steps = cell + static_cast<long long>(TZentik::CountCells(page)) * (static_cast<long long>(row) - 1);
    std::size_t pos = 0;
    for (; steps > 0; --steps) {
        const std::size_t at = page.find("<TD>", pos);
        if (at == std::string_view::npos) {
            const std::size_t left = page.size() - pos;
            pos = static_cast<unsigned long long>(steps) > left / 3 ? page.size()
                                                                    : pos + 3 * static_cast<std::size_t>(steps);
            break;
        }
        pos = at + 4;
    }
    const std::size_t end = page.find('<', pos);
    return pos >= page.size() || end == std::string_view::npos ? std::string()
                                                               : std::string(page.substr(pos, end - pos));
}

// SplitMix64: the same run of requests for the same page.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : FState(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int Below(int bound) { return bound <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(bound)); }

private:
    std::uint64_t FState;
};

// The row after `row`, back to the first after the far ends.
int NextRow(int row) {
    return row < 0 || row == INT_MAX ? 1 : row + 1;
}

bool Structural(char c) {
    return std::string_view("<>/TDR").find(c) != std::string_view::npos;
}

// Mostly the next cell, as the row readers ask, and now and then a jump back or far ahead, another page (the same
// text stored apart, a piece of it at its start, a later piece), or the copy stored again in place of the one read
// before with a byte changed: a value's character (the tags stay where they were) or any byte of its first row.
void CheckRequestRuns(std::string_view page) {
    TRandom random(std::hash<std::string_view>()(page) ^ page.size());
    std::string copy(page);
    TIndexedPage pages[] = {TIndexedPage(std::string(page)), TIndexedPage(copy),
                            TIndexedPage(copy.substr(0, copy.size() / 2)),
                            TIndexedPage(std::string(page.substr(page.size() / 3)))};
    const auto storeCopyAgain = [&] {
        pages[1] = copy;
        pages[2] = copy.substr(0, copy.size() / 2);
    };
    const TIndexedPage* text = &pages[0];
    const int rows = TZentik::CountRows(page);
    const int cells = std::max(TZentik::CountCells(page), 1);
    int cell = 1;
    int row = 1;
    for (int i = 0; i < kRequests; ++i) {
        switch (random.Below(16)) {
        case 8:
            row = NextRow(row);
            cell = 1;
            break;
        case 9: // the same cell again
            break;
        case 10:
            row = row < 1 ? 1 : row - random.Below(3);
            cell = 1 + random.Below(cells + 2);
            break;
        case 11:
            row = random.Below(rows + 4) - 1;
            cell = random.Below(cells + 3);
            break;
        case 12: {
            constexpr int kFar[] = {INT_MIN, -1, 0, INT_MAX};
            row = kFar[random.Below(4)];
            cell = random.Below(2) ? kFar[random.Below(4)] : 1 + random.Below(cells);
            break;
        }
        case 13:
            text = &pages[random.Below(4)];
            break;
        case 14: {
            if (copy.empty())
                break;
            char& c = copy[random.Below(static_cast<int>(copy.size()))];
            const char replacement = static_cast<char>('a' + random.Below(26));
            if (!Structural(c) && !Structural(replacement))
                c = replacement;
            storeCopyAgain();
            break;
        }
        case 15: {
            const std::size_t rowEnd = copy.find("</TR>");
            if (rowEnd != std::string::npos)
                copy[random.Below(static_cast<int>(rowEnd + 5))] = static_cast<char>(random.Next());
            storeCopyAgain();
            break;
        }
        default:
            if (cell < 0 || cell > cells) {
                cell = 1;
                row = NextRow(row);
            } else {
                ++cell;
            }
        }
        FUZZ_CHECK(text->Cell(cell, row) == CountedCell(cell, row, text->Text()),
                   "an indexed page reads as counting from the start, whatever was asked or stored before");
    }
}

// ---- what every read must give

void CheckValue(const std::string& value, std::string_view page, const char* what) {
    FUZZ_CHECK(value.find('<') == std::string::npos, what);
    FUZZ_CHECK(page.find(value) != std::string_view::npos, what);
}

std::string Cell(int cell, int row, const TIndexedPage& page) {
    std::string value = page.Cell(cell, row);
    CheckValue(value, page.Text(), "a cell is a piece of the page up to a tag");
    FUZZ_CHECK(value == CountedCell(cell, row, page.Text()), "a row reader's cell reads as counting from the start");
    return value;
}

int Rows(const TIndexedPage& page) {
    const int rows = page.Rows();
    FUZZ_CHECK(rows == TZentik::CountRows(page.Text()), "an indexed page counts its rows as CountRows");
    FUZZ_CHECK(rows >= 0 && static_cast<std::size_t>(rows) <= page.Text().size() / 4, "rows fit the page");
    return rows;
}

// The primitives against the page cut from the front, for the cells the readers ask for and a few beyond.
void CheckCutForm(std::string_view page) {
    if (page.size() > kReferenceSize)
        return;
    const TIndexedPage indexed{std::string(page)};
    const int rows = TZentik::CountRows(page);
    FUZZ_CHECK(rows == CutCount(std::string(page), "<TR>"), "CountRows counts as the page cut from the front");
    FUZZ_CHECK(indexed.Rows() == rows, "an indexed page counts its rows as the page cut from the front");
    const int cells = CutCells(page);
    FUZZ_CHECK(TZentik::CountCells(page) == cells, "CountCells counts as the row cut from the front");
    for (int row : {INT_MIN, 0, 1, 2, rows, rows + 1})
        for (int cell = -1; cell <= 8; ++cell) {
            const std::string cut = CutCell(cell, row, page, cells);
            FUZZ_CHECK(TZentik::GetCell(cell, row, page) == cut, "GetCell reads as the page cut from the front");
            FUZZ_CHECK(indexed.Cell(cell, row) == cut, "an indexed page reads as the page cut from the front");
        }
}

// The rows a reader asks for: the first ones, the last one and a few out of range.
template <typename Read> void EachRow(const TIndexedPage& page, Read read) {
    const int rows = Rows(page);
    for (int row = 1; row <= std::min(rows, kRowsRead); ++row)
        read(row);
    for (int row : {rows, 0, rows + 1, INT_MAX, INT_MIN})
        read(row);
}

template <typename Convert> void Converted(Convert convert) {
    try {
        convert();
    } catch (const EConvertError&) {
        // a value the page does not hold in the expected form; the readers let it go to their caller
    }
}

// ---- the readers

void ReadSummary(const TZentik& z, std::string_view page) {
    // The summary ends at M_USER_ACCOUNTS, the account table follows it.
    constexpr std::string_view kUserAccounts = "M_USER_ACCOUNTS";
    const std::size_t at = page.find(kUserAccounts);
    const std::string summary = at == std::string_view::npos ? std::string() : std::string(page.substr(0, at));
    const TIndexedPage accounts(std::string(at == std::string_view::npos
                                                ? page.substr(std::min(page.size(), kUserAccounts.size()))
                                                : page.substr(at + kUserAccounts.size())));

    for (const char* marker : {"M_ID", "M_LOGIN", "M_BASIC_ACCOUNT", "M_BASIC_ACCOUNT_BALANCE",
                               "M_BASIC_ACCOUNT_CREDIT", "M_FULL_NAME", "", "<TD>"}) {
        const std::string value = TZentik::GetMarkerValue(marker, summary);
        CheckValue(value, summary, "a marker's value is a piece of the page up to a tag");
        std::int32_t number = 0;
        (void)TryStrToInt(value, number);
        Converted([&] { (void)z.MoneyFromText(value); });
    }

    EachRow(accounts, [&](int row) {
        TUserAccount account;
        const std::string cell = Cell(1, row, accounts);
        if (!TryStrToInt(cell, account.Account))
            return;
        Converted([&] {
            account.Balance = z.MoneyFromText(Cell(2, row, accounts));
            account.Credit = z.MoneyFromText(Cell(3, row, accounts));
        });
    });
}

void ReadServices(const TZentik& z, const TIndexedPage& page) {
    EachRow(page, [&](int row) {
        TService service;
        std::string cell = Cell(1, row, page);
        if (!TryStrToInt(cell, service.ServiceId))
            return;
        service.Extra = Cell(2, row, page);
        cell = Cell(3, row, page);
        if (std::size_t cmd = cell.find("cmd="); cmd != std::string::npos) {
            service.Link = "&" + cell.substr(cmd);
            cell.resize(cmd);
        }
        service.ServiceName = cell;
        service.TariffName = Cell(4, row, page);

        const std::string periodText = Cell(5, row, page);
        TPeriod period;
        int stamps = -1;
        std::string failed;
        const bool read = z.TryPeriodFromText(periodText, period, stamps, failed);
        FUZZ_CHECK(read ? stamps == 2 && failed.empty() : stamps == 0 || stamps == 1, "the stamps read match");
        bool thrown = false;
        try {
            const TPeriod again = z.PeriodFromText(periodText);
            FUZZ_CHECK(read && again.Start == period.Start && again.End == period.End, "both period reads agree");
        } catch (const EConvertError&) {
            thrown = true;
        }
        FUZZ_CHECK(thrown == !read, "PeriodFromText throws exactly when TryPeriodFromText fails");
        if (!read)
            return;
        if (!TryStrToCurr(Cell(6, row, page), service.Amount1, z.CabinetFormat))
            return;
        (void)TryStrToCurr(Cell(7, row, page), service.Amount2, z.CabinetFormat);
    });
}

void ReadServiceInfo(const TZentik& z, std::string_view page) {
    // The detail page in the client's own four parts.
    TServiceInfoParts parts = SplitServiceInfoPage(page);
    const TIndexedPage downloaded(std::move(parts.Downloaded));
    const TIndexedPage groups(std::move(parts.IPGroups));
    const TIndexedPage borders(std::move(parts.Borders));
    const TIndexedPage prepaid(std::move(parts.Prepaid));

    EachRow(downloaded, [&](int row) {
        TServiceInfoDownloaded item;
        item.TrafficClass = Cell(1, row, downloaded);
        Converted([&] { item.Count = z.FloatFromText(Cell(2, row, downloaded)); });
    });
    EachRow(groups, [&](int row) {
        TIPReport item;
        item.IP = Cell(1, row, groups);
        item.Mask = Cell(2, row, groups);
        item.Login = Cell(3, row, groups);
        item.Extra = Cell(4, row, groups);
    });
    EachRow(borders, [&](int row) {
        TBorderTraficClass item;
        item.TrafficClass = Cell(1, row, borders);
        if (!TryStrToInt(Cell(2, row, borders), item.Border))
            return;
        Converted([&] { item.Cost = z.MoneyFromText(Cell(3, row, borders)); });
        item.Extra = Cell(4, row, borders);
    });
    EachRow(prepaid, [&](int row) {
        TTraficClassCount item;
        item.TrafficClass = Cell(1, row, prepaid);
        Converted([&] { item.Count = z.FloatFromText(Cell(2, row, prepaid)); });
    });
}

// A date cell as the report readers take it: halves swapped, then read in the cabinet's own form.
bool ReadStamp(const TZentik& z, const std::string& cell, TDateTime& value) {
    const std::string swapped = z.SwapDateTimeText(cell);
    const bool read = TryStrToDateTime(swapped, value, z.CabinetFormat);
    bool thrown = false;
    try {
        FUZZ_CHECK(z.DateTimeFromText(cell) == value && read, "both date reads agree");
    } catch (const EConvertError&) {
        thrown = true;
    }
    FUZZ_CHECK(thrown == !read, "DateTimeFromText throws exactly when the date does not read");
    return read;
}

void ReadReports(const TZentik& z, const TIndexedPage& page) {
    EachRow(page, [&](int row) {
        TPayments payment;
        if (!ReadStamp(z, Cell(1, row, page), payment.PaymentDate) ||
            !ReadStamp(z, Cell(2, row, page), payment.PaymentDateEnter))
            return;
        Converted([&] {
            payment.Sum = z.MoneyFromText(Cell(3, row, page));
            payment.SumCurrency = z.MoneyFromText(Cell(4, row, page));
        });
        payment.TypeCurrency = Cell(5, row, page);
        payment.PaymentType = Cell(6, row, page);
        payment.Comments = Cell(7, row, page);
    });
    EachRow(page, [&](int row) {
        TMessage message;
        if (!ReadStamp(z, Cell(1, row, page), message.SendDate) || !ReadStamp(z, Cell(2, row, page), message.ReadDate))
            return;
        message.Subject = Cell(3, row, page);
        message.Body = Cell(4, row, page);
    });
    EachRow(page, [&](int row) {
        TTrafficReport report;
        report.TrafficClass = Cell(1, row, page);
        Converted([&] {
            report.Count = z.FloatFromText(Cell(2, row, page));
            (void)z.FloatFromText(Cell(3, row, page));
            (void)z.FloatFromText(Cell(4, row, page));
        });
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A page as the client holds it: Windows-1251, line feeds taken out.
    const std::string page = TZentik::StripLineFeeds(zentik::fuzz::AsText(data, size));
    FUZZ_CHECK(page.find('\n') == std::string::npos, "no line feed is left");

    // Two of the desktop locales the client runs under: pages read in the cabinet's own form under both.
    static const TZentik russian(TFormatSettings::Russian());
    static const TZentik english(TFormatSettings::English());
    const TZentik& z = !page.empty() && (static_cast<unsigned char>(page.back()) & 1) ? english : russian;

    CheckCutForm(page);
    CheckRequestRuns(page);
    const TIndexedPage indexed(page);
    ReadSummary(z, page);
    ReadServices(z, indexed);
    ReadServiceInfo(z, page);
    ReadReports(z, indexed);

    const std::string head = page.substr(0, 256);
    const std::string encoded = TZentik::PercentEncode(head);
    FUZZ_CHECK(encoded.size() % 3 == 0, "every byte becomes %XX");
    const std::string query = EncodeQueryValue(head);
    FUZZ_CHECK(query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") ==
                   std::string::npos,
               "a query value holds no character that could end it");
    return 0;
}
