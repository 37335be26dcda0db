// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/StoreJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace zentik {

namespace {

// Keeps a text journal of row changes to table files, so that changes can be added at the end
// without rewriting a table. Lines turns changes into text, Append puts that text on disk, and
// Read parses it back into parts, one for each '@' line, which ChangesFor then picks by file and
// identity. The identity ties changes to the exact bytes they were made against. Append keeps its
// descriptor and the known good size between calls; Replace closes the descriptor, so the next
// Append opens and checks the file again.
constexpr std::string_view kFirstLine = "zentik-store-journal 1";

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::runtime_error WriteError(const std::string& path, int error) {
    return std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
}

} // namespace

// Joins the matching parts in journal order, the order in which the changes must be applied. Parts
// with another identity are passed over: their rows were written against other content of the same
// file.
std::vector<TRowChange> TStoreJournal::TContents::ChangesFor(std::string_view file, std::string_view identity) const {
    std::vector<TRowChange> changes;
    for (const TPart& part : Parts)
        if (part.File == file && part.Identity == identity)
            changes.insert(changes.end(), part.Changes.begin(), part.Changes.end());
    return changes;
}

// Looks at the name alone, so it can be true while ChangesFor returns nothing for the current
// identity.
bool TStoreJournal::TContents::Mentions(std::string_view file) const {
    for (const TPart& part : Parts)
        if (part.File == file)
            return true;
    return false;
}

TStoreJournal::~TStoreJournal() {
    Close();
}

// May be called repeatedly; the -1 makes the next Append reopen the file.
void TStoreJournal::Close() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

// A missing journal gives empty contents with Exists false; one that cannot be read throws. Damage
// stops the parsing, with the parts read so far kept.
TStoreJournal::TContents TStoreJournal::Read(const std::string& path) {
    TContents contents;
    std::string bytes;
    bool missing = false;
    if (!ReadWholeFile(path, bytes, &missing)) {
        if (missing)
            return contents;
        throw EDataFileReadError(std::strerror(errno));
    }
    contents.Exists = true;
    std::string_view text = bytes;
    const std::size_t lastEnd = text.rfind('\n');
    // Bytes after the last line end are an unfinished append and are dropped, not reported as
    // damage: "a\nb" sets Torn and leaves "a\n" to parse.
    contents.Torn = lastEnd == std::string_view::npos ? !text.empty() : lastEnd + 1 < text.size();
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
    std::size_t number = 0;
    std::map<std::string, std::size_t, std::less<>> latest; // each file's latest part
    while (!text.empty() && contents.Damage.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++number;
        auto damaged = [&](const char* why) { contents.Damage = "line " + std::to_string(number) + ": " + why; };
        if (number == 1) {
            if (line != kFirstLine)
                damaged("not a journal of this store");
            continue;
        }
        // "<kind> <file> <rest>"
        const std::size_t fileEnd = line.find(' ', 2);
        if (line.size() < 4 || line[1] != ' ' || fileEnd == std::string_view::npos) {
            damaged("not a journal line");
            continue;
        }
        const std::string file(line.substr(2, fileEnd - 2));
        const std::string_view rest = line.substr(fileEnd + 1);
        if (line[0] == '@') {
            // A second '@' line for a file starts a new part, and later changes of that file go
            // there.
            latest[file] = contents.Parts.size();
            contents.Parts.push_back({file, std::string(rest), {}});
            continue;
        }
        // Lines of several tables come in turns: each goes with the latest line naming its file.
        const auto part = latest.find(file);
        if (part == latest.end()) {
            damaged("a change without the file it was written against");
            continue;
        }
        std::vector<TRowChange>& changes = contents.Parts[part->second].Changes;
        switch (line[0]) {
        case '+':
            changes.push_back({TRowChange::Added, std::string(rest), {}});
            break;
        case '-':
            changes.push_back({TRowChange::Removed, std::string(rest), {}});
            break;
        case '=': {
            // The first tab parts the old row from the new: "= t a\tb" replaces "a" with "b".
            const std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos) {
                damaged("a changed row without its new form");
                break;
            }
            changes.push_back({TRowChange::Replaced, std::string(rest.substr(0, tab)), std::string(rest.substr(tab + 1))});
            break;
        }
        default:
            damaged("an unknown kind of line");
            break;
        }
    }
    return contents;
}

// The byte count, a space and the SHA-256 in lowercase hex: three bytes give "3 " and 64 digits.
std::string TStoreJournal::Identity(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string identity = std::to_string(bytes.size()) + ' ';
    for (unsigned int i = 0; i < length; ++i) {
        identity += kHex[digest[i] >> 4];
        identity += kHex[digest[i] & 15];
    }
    return identity;
}

std::string TStoreJournal::Lines(std::string_view file, std::string_view identity,
                                 const std::vector<TRowChange>& changes, bool header) {
    std::string lines;
    auto line = [&](char kind, std::string_view rest, std::string_view more = {}) {
        lines += kind;
        lines += ' ';
        lines += file;
        lines += ' ';
        lines += rest;
        if (!more.empty()) {
            lines += '\t';
            lines += more;
        }
        lines += '\n';
    };
    // Without a header the changes join the file's latest part in the journal, so that part must
    // already exist with the right identity.
    if (header)
        line('@', identity);
    for (const TRowChange& change : changes)
        line(change.Kind == TRowChange::Added ? '+' : change.Kind == TRowChange::Removed ? '-' : '=', change.Row,
             change.NewRow);
    return lines;
}

// Returns only once the lines are flushed to disk, and throws otherwise. The file's end is
// examined only on opening; afterwards FSize stands for it.
void TStoreJournal::Append(std::string_view lines) {
    if (FFd < 0) {
        if (!MakePrivateFolders(FolderOf(FPath)))
            throw WriteError(FPath, errno);
        // Reading is needed for the look at the last byte; O_APPEND makes a write after a
        // truncation start at the new end.
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (FFd < 0)
            throw WriteError(FPath, errno);
        struct stat st {};
        if (::fstat(FFd, &st) != 0) {
            // Saved first, since closing may change errno.
            const int error = errno;
            Close();
            throw WriteError(FPath, error);
        }
        FSize = static_cast<std::size_t>(st.st_size);
        // The initial line end lets an empty file pass; a failed read sets 0, which is refused
        // like a cut line.
        char last = '\n';
        if (FSize > 0 && ::pread(FFd, &last, 1, static_cast<off_t>(FSize - 1)) != 1)
            last = 0;
        if (last != '\n') { // a line cut short that could not be taken back: what follows it would not read
            Close();
            throw std::runtime_error("Cannot write " + FPath + ": it ends in a line cut short");
        }
        if (FSize == 0) {
            const std::string first = std::string(kFirstLine) + '\n';
            // A failed first line is cut back to nothing, so that the next append finds an empty
            // file and writes it again.
            if (!WriteAll(FFd, first) || ::fsync(FFd) != 0) {
                const int error = errno;
                (void)::ftruncate(FFd, 0);
                Close();
                throw WriteError(FPath, error);
            }
            SyncFolder(FolderOf(FPath)); // the journal's name is as lasting as its lines
            FSize = first.size();
        }
    }
    if (!WriteAll(FFd, lines) || ::fdatasync(FFd) != 0) {
        const int error = errno;
        // What got through of these lines would start the next ones in the middle of a line.
        if (::ftruncate(FFd, static_cast<off_t>(FSize)) != 0)
            Close(); // reopened, and its end looked at again, by the next append
        throw WriteError(FPath, error);
    }
    // Advanced only after success, so it marks the end of the last whole append: at 100, a write
    // failing after 30 bytes is cut back to 100.
    FSize += lines.size();
}

void TStoreJournal::Replace(std::string_view lines) {
    // An open descriptor would go on writing to the removed file instead of the one now at the
    // path.
    Close();
    if (lines.empty()) {
        std::error_code ec;
        // A journal that is already gone is no error here.
        std::filesystem::remove(FPath, ec);
        if (ec)
            throw std::runtime_error("Cannot remove " + FPath + ": " + ec.message());
        SyncFolder(FolderOf(FPath));
        FSize = 0;
        return;
    }
    const std::string text = std::string(kFirstLine) + '\n' + std::string(lines);
    std::string error;
    if (!WriteFileAtomically(FPath, text, &error))
        throw std::runtime_error("Cannot write " + FPath + ": " + error);
    FSize = text.size();
}

} // namespace zentik
