// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/TIndexedPage.h"

#include <string_view>
#include <utility>

#include "core/cabinet/UnitZentik.h"

namespace zentik {

namespace {

constexpr std::string_view kCellTag = "<TD>";

} // namespace

TIndexedPage::TIndexedPage(std::string text) : FText(std::move(text)) {
    Index();
}

TIndexedPage& TIndexedPage::operator=(std::string text) {
    FText = std::move(text);
    Index();
    return *this;
}

void TIndexedPage::Index() {
    FRows = TZentik::CountRows(FText);
    FCellsPerRow = TZentik::CountCells(FText);
    FCellStarts.clear();
    for (std::size_t at = FText.find(kCellTag); at != std::string::npos;
         at = FText.find(kCellTag, at + kCellTag.size()))
        FCellStarts.push_back(at + kCellTag.size());
    FLastTag = FText.rfind('<');
}

std::string TIndexedPage::Cell(int cell, int row) const {
    // Counting would pass `steps` cell tags from the start of the text; no steps leave it at its start.
    const long long steps = cell + static_cast<long long>(FCellsPerRow) * (static_cast<long long>(row) - 1);
    std::size_t pos = 0;
    if (steps > 0) {
        const auto wanted = static_cast<unsigned long long>(steps);
        if (wanted <= FCellStarts.size()) {
            pos = FCellStarts[static_cast<std::size_t>(wanted - 1)];
        } else {
            // Past the last cell tag counting drops three characters a step, up to the end of the text.
            const std::size_t from = FCellStarts.empty() ? 0 : FCellStarts.back();
            const unsigned long long more = wanted - FCellStarts.size();
            const std::size_t left = FText.size() - from;
            pos = more > left / 3 ? FText.size() : from + 3 * static_cast<std::size_t>(more);
        }
    }
    // A value runs up to the next "<"; none after it (or a position at the end) reads empty. Checking the last "<"
    // first bounds a read by the length of the value it gives, never by the rest of the page.
    if (FLastTag == std::string::npos || pos > FLastTag)
        return {};
    return FText.substr(pos, FText.find('<', pos) - pos);
}

} // namespace zentik
