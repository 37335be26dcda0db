// SPDX-License-Identifier: GPL-3.0-or-later
// The page scraping primitives and value conversions of TZentik. They read the page in place: each moves a
// position through the text where the traditional form would cut and copy the text from the front.
#include <algorithm>
#include <array>

#include "core/base/Conversions.h"
#include "core/base/EConvertError.h"
#include "core/base/StringUtils.h"
#include "core/base/TDateTime.h"
#include "core/base/Win1251.h"
#include "core/cabinet/UnitZentik.h"

namespace zentik {

namespace {

constexpr std::string_view kRowTag = "<TR>";
constexpr std::string_view kCellTag = "<TD>";
constexpr std::string_view kRowEndTag = "</TR>";

// How many times `tag` can be found and removed, again and again, until none is left; a removal can join the
// text on its two sides into a new tag ("<T<TR>R>" counts twice). The tags have no overlap with themselves, so
// the count does not depend on the order of removals and one pass with a stack of the text kept so far gives it.
int CountRemovals(std::string_view text, std::string_view tag) {
    // Fast path: without a character of a tag's prefix right before an occurrence, no removal can join anything.
    int plain = 0;
    bool joinPossible = false;
    for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + tag.size())) {
        ++plain;
        if (at > 0 && tag.substr(0, tag.size() - 1).find(text[at - 1]) != std::string_view::npos)
            joinPossible = true;
    }
    if (!joinPossible)
        return plain;
    std::string kept;
    kept.reserve(text.size());
    int count = 0;
    for (char c : text) {
        kept += c;
        if (kept.size() >= tag.size() && std::string_view(kept).substr(kept.size() - tag.size()) == tag) {
            kept.resize(kept.size() - tag.size());
            ++count;
        }
    }
    return count;
}

// The "<TD>" in the text through the first character of its first "</TR>", at `rowEnd`; none without one.
int CellsOfFirstRow(std::string_view text, std::size_t rowEnd) {
    if (rowEnd == std::string_view::npos)
        return 0;
    return CountRemovals(text.substr(0, rowEnd + 1), kCellTag);
}

// The text from `pos` up to, not including, the next "<"; empty when no "<" follows.
std::string ValueAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return {};
    std::size_t end = text.find('<', pos);
    if (end == std::string_view::npos)
        return {};
    return std::string(text.substr(pos, end - pos));
}

// Where GetCell's text continues after `steps` more cells from `pos`: each step goes past the next "<TD>", or
// three characters when no "<TD>" is left.
std::size_t PassCells(std::string_view text, std::size_t pos, long long steps) {
    for (; steps > 0; --steps) {
        std::size_t at = text.find(kCellTag, pos);
        if (at == std::string_view::npos) {
            // No cell tag left: every remaining step drops three characters.
            const std::size_t left = text.size() - pos;
            return static_cast<unsigned long long>(steps) > left / 3 ? text.size()
                                                                     : pos + 3 * static_cast<std::size_t>(steps);
        }
        pos = at + kCellTag.size();
    }
    return pos;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The first word of `text` (up to its first blank) and what follows that blank; no blank gives an empty word and
// leaves the text whole.
std::string_view TakeWord(std::string_view& text) {
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return {};
    std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    return word;
}

std::string_view DropFront(std::string_view text, std::size_t count) {
    return text.substr(std::min(count, text.size()));
}

} // namespace

std::string TZentik::GetMarkerValue(std::string_view marker, std::string_view text) {
    std::size_t at = text.find(marker);
    // Skip the marker and the nine characters of the closing and opening cell tags that follow it. Without the
    // marker, as many characters go as if it had stood before the first one.
    std::size_t skip = (at == std::string_view::npos ? 0 : at + 1) + marker.size() + 8;
    return ValueAt(text, skip);
}

int TZentik::CountRows(std::string_view text) {
    return CountRemovals(text, kRowTag);
}

int TZentik::CountCells(std::string_view text) {
    return CellsOfFirstRow(text, text.find(kRowEndTag));
}

std::string TZentik::GetCell(int cell, int row, std::string_view text) {
    const long long steps = cell + static_cast<long long>(CountCells(text)) * (static_cast<long long>(row) - 1);
    return ValueAt(text, PassCells(text, 0, steps));
}

Currency TZentik::MoneyFromText(std::string_view text) const {
    std::string number(text);
    if (std::size_t dot = number.find('.'); dot != std::string::npos)
        number[dot] = DecimalSeparator;
    return StrToCurr(number, CabinetFormat);
}

double TZentik::FloatFromText(std::string_view text) const {
    std::string number(text);
    if (std::size_t dot = number.find('.'); dot != std::string::npos)
        number[dot] = DecimalSeparator;
    return StrToFloat(number, CabinetFormat);
}

std::string TZentik::SwapDateTimeText(std::string_view text) const {
    // The cabinet writes the time first: "13:45:20 15/01/2009" is read as " 15/01/2009 13:45:20".
    std::size_t blank = text.find(' ');
    std::string swapped = blank == std::string_view::npos
                              ? std::string(text) + " "
                              : std::string(text.substr(blank)) + " " + std::string(text.substr(0, blank));
    for (char& c : swapped) {
        if (c == '/')
            c = CabinetFormat.DateSeparator;
        else if (c == ':')
            c = CabinetFormat.TimeSeparator;
    }
    return swapped;
}

TDateTime TZentik::DateTimeFromText(std::string_view text) const {
    return StrToDateTime(SwapDateTimeText(text), CabinetFormat);
}

bool TZentik::TryPeriodFromText(std::string_view text, TPeriod& period, int& stampsRead,
                                std::string& failedText) const {
    // "Mon Jan 5 00:00:00 2009 - Sat Jan 31 23:59:59 2009"
    std::size_t dash = text.find('-');
    std::string_view startStamp =
        dash == std::string_view::npos || dash == 0 ? std::string_view() : text.substr(0, dash - 1);
    std::string_view endStamp = dash == std::string_view::npos ? std::string_view() : DropFront(text, dash + 2);

    std::string month; // a stamp with an unknown month name keeps the one before it
    auto readStamp = [&](std::string_view stamp, TDateTime& value) {
        stamp = DropFront(stamp, 4); // weekday
        for (std::size_t i = 0; i < kMonths.size(); ++i)
            if (stamp.substr(0, 3) == kMonths[i])
                month = std::to_string(i + 1);
        stamp = TrimView(DropFront(stamp, 4));
        std::string_view day = TrimView(TakeWord(stamp));
        stamp = TrimView(stamp);
        std::string_view time = TakeWord(stamp);
        std::string_view year = TrimView(stamp);
        const char sep = CabinetFormat.DateSeparator;
        failedText = std::string(day) + sep + month + sep + std::string(year) + " " + std::string(time);
        return TryStrToDateTime(failedText, value, CabinetFormat);
    };
    stampsRead = 0;
    if (!readStamp(startStamp, period.Start))
        return false;
    stampsRead = 1;
    if (!readStamp(endStamp, period.End))
        return false;
    stampsRead = 2;
    failedText.clear();
    return true;
}

TPeriod TZentik::PeriodFromText(std::string_view text) const {
    TPeriod period;
    int stamps = 0;
    std::string failed;
    if (!TryPeriodFromText(text, period, stamps, failed))
        throw EConvertError("'" + failed + "' is not a valid date and time");
    return period;
}

std::string TZentik::PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Win1251ToUtf8(text)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace zentik
