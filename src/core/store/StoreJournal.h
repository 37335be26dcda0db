// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/AtomicFile.h"
#include "core/store/TDataTable.h"

namespace zentik {

// The journal beside the store's files (DB/journal): the rows each table gained, lost or had changed since its file
// was last written whole, a line each, flushed to disk as they are written. Writing a long table whole for each
// reading would cost its whole size each time; the journal costs the reading's own row.
//
// Each table's lines follow a line naming the file they change and what that file held then (its size and SHA-256):
// once the file is written whole, or replaced in any other way, its lines no longer match it and are left out, so a
// journal that a kill kept after the table was written is never applied twice. A line cut short by a kill (the
// last, without its line end) is left out too.
//
//   zentik-store-journal 1
//   @ traffichistory.xml 5123456 9f86d0…
//   + traffichistory.xml <z:row DateTime="…" …/>
//   - message.xml <z:row …/>
//   = message.xml <z:row …/>\t<z:row …/>
class TStoreJournal {
public:
    // What a journal on disk holds.
    struct TContents {
        struct TPart {
            std::string File;     // a file name in the store's folder: "message.xml"
            std::string Identity; // what that file held when the lines were written
            std::vector<TRowChange> Changes;
        };
        std::vector<TPart> Parts; // in the order they were written
        bool Exists = false;
        // Read but not whole: a line that does not read, or another kind of file. What read before it is kept.
        std::string Damage;
        bool Torn = false; // ended in a line cut short
        // The changes of `file` written against the file `identity` names, in order.
        std::vector<TRowChange> ChangesFor(std::string_view file, std::string_view identity) const;
        bool Mentions(std::string_view file) const;
    };

    explicit TStoreJournal(std::string path) : FPath(std::move(path)) {}
    ~TStoreJournal();
    TStoreJournal(const TStoreJournal&) = delete;
    TStoreJournal& operator=(const TStoreJournal&) = delete;

    const std::string& Path() const { return FPath; }
    // Throws EDataFileReadError when the journal exists but cannot be read.
    static TContents Read(const std::string& path);
    // What a file holds, as a journal names it: its size and SHA-256.
    static std::string Identity(std::string_view bytes);

    // The lines of a table's changes, each with its line end; `header` starts them with the line naming the file.
    static std::string Lines(std::string_view file, std::string_view identity, const std::vector<TRowChange>& changes,
                             bool header);

    // Adds lines at the end and flushes them to disk; throws std::runtime_error when they could not be written, and
    // then leaves the journal as it was.
    void Append(std::string_view lines);
    // Replaces the whole journal at once (atomically) by `lines`; none removes it. Throws std::runtime_error.
    void Replace(std::string_view lines);
    // The bytes written to the journal in this run, since it was last replaced.
    std::size_t Size() const { return FSize; }

private:
    void Close();

    std::string FPath;
    int FFd = -1;
    std::size_t FSize = 0;
};

} // namespace zentik
