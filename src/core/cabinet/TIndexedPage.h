// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zentik {

// A page that TZentik keeps for its row readers, together with where its cells are: the text is walked once when
// the page is stored, and each cell is then found without counting cells from the start. Storing another page
// replaces the text and its index together, so no reader can find a cell of the page stored before.
//
// Cell gives exactly what TZentik::GetCell gives on Text(), for any text and any numbers, broken tags included.
class TIndexedPage {
public:
    TIndexedPage() = default;
    explicit TIndexedPage(std::string text);
    TIndexedPage& operator=(std::string text);

    const std::string& Text() const { return FText; }
    // TZentik::CountRows(Text()), counted when the page was stored.
    int Rows() const { return FRows; }
    // TZentik::GetCell(cell, row, Text()).
    std::string Cell(int cell, int row) const;

private:
    void Index();

    std::string FText;
    int FRows = 0;
    int FCellsPerRow = 0; // TZentik::CountCells(Text())
    // Where the text goes on after each "<TD>", in order. Every occurrence is one: the tag cannot overlap itself.
    std::vector<std::size_t> FCellStarts;
    // The text's last "<", or npos: a value that starts past it has no end and reads empty.
    std::size_t FLastTag = std::string::npos;
};

} // namespace zentik
