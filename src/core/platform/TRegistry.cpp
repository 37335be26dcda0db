// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/AtomicFile.h"
#include "core/base/StringUtils.h"
#include "core/base/UserFolders.h"
#include "core/base/Win1251.h"

namespace zentik {
namespace {

// Keeps registry keys and values in memory and in a .reg text file. The constructor parses the
// file into FKeys, and OpenKey sets FCurrent, the key that later reads and writes act on. A write
// changes FKeys at once and is also queued in FPending. Flush, run by CloseKey and the destructor
// too, re-reads the file under a lock, replays the queue on it, writes the result and adopts it as
// the new FKeys. Guards let a queued change give way when the file's value has changed meanwhile.
// Names and texts are Windows-1251 in memory and UTF-8 on disk.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";

// Names match without regard to case for ASCII letters only. A byte from 128 up, such as a
// Cyrillic letter in Windows-1251, has to be identical, so two names that differ in the case of
// such a letter are two names.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 128 && y < 128 ? std::tolower(x) != std::tolower(y) : x != y)
            return false;
    }
    return true;
}

// The same type and contents; names are not compared.
bool SameValue(const TRegistry::TValue& a, const TRegistry::TValue& b) {
    // Text holds strings, binary bytes and the forms kept as written, Number holds integers, so
    // these three fields cover a value of each type.
    return a.Type == b.Type && a.Text == b.Text && a.Number == b.Number;
}

// Strips backslashes at both ends and leaves inner ones: "\Software\App\" becomes "Software\App",
// and a path of nothing but backslashes becomes empty. Paths are stored and searched in this form.
std::string KeyPath(std::string_view key) {
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return std::string(key);
}

// The pointer leads into the vector: it is good only until a key is added or the vector is
// replaced.
TRegistry::TKey* FindKey(std::vector<TRegistry::TKey>& keys, std::string_view path) {
    for (auto& k : keys)
        if (SameName(k.Path, path))
            return &k;
    return nullptr;
}

// UTF-16LE exports (what the registry editor writes) become UTF-8.
std::string FromUtf16Le(std::string_view bytes) {
    std::string out;
    // Takes two bytes at a time, low byte first; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        // Characters above U+FFFF come as two units, each carrying ten bits. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written below as F0 9F 98 80. The extra step
        // of 2 skips the second unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A quoted text at `pos` ("..." with \\ and \" and, for what the traditional form cannot hold, \n \r \t \0 \xHH);
// `pos` moves past the closing quote. False when it is not closed.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& text) {
    // On failure `text` and `pos` may be left half way, so a caller has to drop the whole line.
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    text.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        char e = line[pos++];
        switch (e) {
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case '0':
            text += '\0';
            break;
        // Exactly two hex digits: "\x1f" gives the byte 31. With "\x4g" strtol stops after one
        // digit, `end` falls short and the text is refused.
        case 'x': {
            if (pos + 2 > line.size())
                return false;
            char* end = nullptr;
            std::string hex(line.substr(pos, 2));
            long v = std::strtol(hex.c_str(), &end, 16);
            if (end != hex.c_str() + 2)
                return false;
            text += static_cast<char>(v);
            pos += 2;
            break;
        }
        default:
            text += e;
            break; // \\ and \"
        }
    }
    return false;
}

// Escapes while each character is still one byte, then converts the whole to UTF-8. Control
// characters have to be escaped because the parser works line by line: a raw line break inside a
// text would cut the value in two. The byte 7 is written as \x07, and a backslash is doubled,
// which ReadQuoted undoes.
void WriteQuoted(std::string& out, std::string_view win1251) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::string plain;
    for (char c : win1251) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            plain += '\\';
            plain += c;
        } else if (c == '\n') {
            plain += "\\n";
        } else if (c == '\r') {
            plain += "\\r";
        } else if (c == '\t') {
            plain += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            plain += "\\x";
            plain += kHex[u >> 4];
            plain += kHex[u & 15];
        } else {
            plain += c;
        }
    }
    out += Win1251ToUtf8(plain);
    out += '"';
}

// Reads bytes of one or two hex digits between commas: "01,ff" gives 1 and 255. Blank text is
// valid and gives no bytes, which is how RegistryText writes an empty binary value. An empty item,
// as in "01,,02", fails, and `bytes` may then be partly filled.
bool ParseHexBytes(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsWhite(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        std::size_t comma = text.find(',', pos);
        std::string_view item = TrimView(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
        if (item.empty() || item.size() > 2)
            return false;
        unsigned v = 0;
        for (char c : item) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
            if (d < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        bytes += static_cast<char>(v);
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
        if (TrimView(text.substr(pos)).empty())
            return false; // a trailing comma
    }
    return true;
}

} // namespace

// Reads UTF-16LE with its mark, or UTF-8 with or without one. A line that cannot be used is
// reported and passed over, so one damaged line does not cost the rest. Comment lines are not
// kept, so they are absent from what RegistryText writes later.
std::vector<TRegistry::TKey> ParseRegistryText(std::string_view fileBytes, const TRegistry::TLog& log) {
    auto complain = [&](const std::string& text) {
        if (log)
            log(text);
    };
    std::string utf8;
    if (fileBytes.substr(0, 2) == "\xFF\xFE")
        utf8 = FromUtf16Le(fileBytes.substr(2));
    else
        utf8 = std::string(fileBytes.substr(0, 3) == "\xEF\xBB\xBF" ? fileBytes.substr(3) : fileBytes);

    // Lines, with the continuations of long hex values ("...,\" at the end of a line) joined.
    std::vector<std::pair<int, std::string>> lines;
    {
        std::string current;
        int number = 0, startNumber = 0;
        bool continuing = false;
        std::size_t pos = 0;
        // `pos` may equal the size: text that ends in a line break yields one more, empty line,
        // which the parsing below ignores.
        while (pos <= utf8.size()) {
            std::size_t end = utf8.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = utf8.size();
            std::string_view line(utf8.data() + pos, end - pos);
            ++number;
            if (!continuing) {
                current.clear();
                startNumber = number;
            }
            current += continuing ? TrimView(line) : line;
            std::string_view trimmed = TrimView(current);
            // A final backslash joins lines only where "=hex" occurs, so a damaged line of another
            // kind cannot swallow the next one. `"a"=hex:01,\` followed by `  02` becomes
            // `"a"=hex:01,02` and is reported under the first line's number.
            continuing = !trimmed.empty() && trimmed.back() == '\\' && trimmed.find("=hex") != std::string_view::npos;
            // `trimmed` points into `current`; the new string is built in full before it replaces
            // the old one.
            if (continuing)
                current = std::string(trimmed.substr(0, trimmed.size() - 1));
            else
                lines.emplace_back(startNumber, current);
            if (end >= utf8.size())
                break;
            pos = end + ((utf8[end] == '\r' && end + 1 < utf8.size() && utf8[end + 1] == '\n') ? 2 : 1);
        }
        // Reached when the file ends right after a continuation backslash. The part gathered so
        // far is still parsed: `"a"=hex:01,` is then skipped for its trailing comma.
        if (continuing)
            lines.emplace_back(startNumber, current);
    }

    std::vector<TRegistry::TKey> keys;
    TRegistry::TKey* key = nullptr;
    bool headerSeen = false;
    for (const auto& numbered : lines) {
        const int number = numbered.first; // a plain variable: lambdas below use it
        const std::string& raw = numbered.second;
        bool ok = true;
        // Converted line by line, so a line in another encoding does not affect its neighbours.
        std::string text = Utf8ToWin1251(raw, &ok);
        if (!ok) {
            complain("Registry " + std::to_string(number) + ": not UTF-8, read as Windows-1251");
            text = raw;
        }
        std::string_view line = TrimView(text);
        if (line.empty() || line.front() == ';')
            continue;
        // The header is optional: a file without it is parsed the same way.
        if (!headerSeen && (line == kHeader || line == "REGEDIT4")) {
            headerSeen = true;
            continue;
        }
        auto skip = [&](const char* why) {
            complain("Registry line " + std::to_string(number) + " skipped (" + why + "): " + std::string(line));
        };
        if (line.front() == '[') {
            // The length check leaves at least one character between the brackets, which
            // full.front() below needs. Clearing `key` matters as well: the values under a refused
            // heading are then skipped instead of landing in the key before it.
            if (line.back() != ']' || line.size() < 3) {
                skip("damaged key");
                key = nullptr;
                continue;
            }
            std::string_view full = line.substr(1, line.size() - 2);
            if (full.front() == '-' || full.size() < kRoot.size() || !SameName(full.substr(0, kRoot.size()), kRoot)) {
                skip("not a key of the current user");
                key = nullptr;
                continue;
            }
            std::string path = KeyPath(full.substr(kRoot.size()));
            // A heading that occurs twice continues the same key. `key` is set anew at each
            // heading, so it does not outlive a reallocation of `keys`.
            key = FindKey(keys, path);
            if (!key)
                key = &keys.emplace_back(TRegistry::TKey{path, {}});
            continue;
        }
        if (!key) {
            skip("outside a key");
            continue;
        }
        TRegistry::TValue value;
        std::size_t pos = 0;
        // "@" stands for the key's default value, held under an empty name; RegistryText turns an
        // empty name back into "@".
        if (line.front() == '@') {
            pos = 1;
        } else if (!ReadQuoted(line, pos, value.Name)) {
            skip("damaged name");
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') {
            skip("no \"=\"");
            continue;
        }
        std::string_view data = line.substr(pos + 1);
        if (!data.empty() && data.front() == '"') {
            std::size_t at = 0;
            if (!ReadQuoted(data, at, value.Text) || !TrimView(data.substr(at)).empty()) {
                skip("damaged text");
                continue;
            }
            value.Type = TRegDataType::String;
        } else if (data.substr(0, 6) == "dword:") {
            std::string digits(TrimView(data.substr(6)));
            char* end = nullptr;
            unsigned long n = std::strtoul(digits.c_str(), &end, 16);
            // Up to eight hex digits fit 32 bits: "dword:0000001f" gives 31, while a ninth digit
            // makes the line damaged.
            if (digits.empty() || digits.size() > 8 || end != digits.c_str() + digits.size()) {
                skip("damaged number");
                continue;
            }
            value.Type = TRegDataType::Integer;
            value.Number = static_cast<std::uint32_t>(n);
        } else if (data.substr(0, 4) == "hex:") {
            if (!ParseHexBytes(data.substr(4), value.Text)) {
                skip("damaged bytes");
                continue;
            }
            value.Type = TRegDataType::Binary;
        } else if (data == "-") {
            continue; // a deletion in an export: nothing to keep
        } else if (data.substr(0, 4) == "hex(" || data.substr(0, 6) == "qword:") {
            // Types this program does not use are kept as written, so that a save does not lose them.
            complain("Registry line " + std::to_string(number) + ": value \"" + value.Name +
                     "\" of a type this program does not read, kept as it is");
            value.Type = TRegDataType::Unknown;
            // A file that ends inside a continuation leaves a last "\": kept, it would join the next line written.
            std::string_view kept = TrimView(data);
            while (!kept.empty() && kept.back() == '\\') {
                kept.remove_suffix(1);
                kept = TrimView(kept); // the line's own trimming, for what is left to end it
            }
            value.Text = std::string(kept);
        } else {
            skip("unknown value form");
            continue;
        }
        auto same = std::find_if(key->Values.begin(), key->Values.end(),
                                 [&](const TRegistry::TValue& v) { return SameName(v.Name, value.Name); });
        if (same != key->Values.end())
            *same = value; // the later line wins, as in an import
        else
            key->Values.push_back(std::move(value));
    }
    return keys;
}

// The counterpart of ParseRegistryText: UTF-8 without a mark, keys and values in their stored
// order. A key without values still gets its heading, so it survives a reload.
std::string RegistryText(const std::vector<TRegistry::TKey>& keys) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kHeader);
    out += "\n\n";
    for (const auto& key : keys) {
        out += "[" + Win1251ToUtf8(std::string(kRoot) + key.Path) + "]\n";
        for (const auto& v : key.Values) {
            if (v.Name.empty())
                out += "@";
            else
                WriteQuoted(out, v.Name);
            out += '=';
            switch (v.Type) {
            case TRegDataType::String:
                WriteQuoted(out, v.Text);
                break;
            case TRegDataType::Integer: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.Number);
                out += buf;
                break;
            }
            case TRegDataType::Binary:
                out += "hex:";
                for (std::size_t i = 0; i < v.Text.size(); ++i) {
                    unsigned char b = static_cast<unsigned char>(v.Text[i]);
                    if (i)
                        out += ',';
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                }
                break;
            default:
                out += Win1251ToUtf8(v.Text);
                break;
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

std::string TRegistry::DefaultFileName() {
    return ConfigHome() + "/zentik/registry.reg";
}

// A missing file is no error: the registry starts empty and the first successful Flush creates it.
TRegistry::TRegistry(std::string fileName, TLog log) : FFileName(std::move(fileName)), FLog(std::move(log)) {
    std::string bytes;
    bool missing = false;
    if (ReadWholeFile(FFileName, bytes, &missing)) {
        FKeys = ParseRegistryText(bytes, FLog);
    } else if (!missing) {
        // It may still hold everything the user set: run with defaults and never replace it.
        FUnreadable = true;
        Log("Registry " + FFileName + " cannot be read: " + std::strerror(errno) +
            "; default settings are used and the file is not written in this run");
    }
}

// The last chance to save: changes that this Flush fails to write are lost. It may also log, so
// whatever FLog uses has to outlive this object.
TRegistry::~TRegistry() {
    (void)Flush();
}

void TRegistry::Log(const std::string& line) const {
    if (FLog)
        FLog(line);
}

// Takes over the stored spelling of a key that exists. When it returns false, the key opened
// before stays current. A new key is queued as a change of its own, so it reaches the file even if
// no value is ever written to it.
bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    const std::string path = KeyPath(key);
    if (TKey* found = FindKey(FKeys, path)) {
        FCurrent = found->Path;
        return true;
    }
    if (!canCreate || path.empty())
        return false;
    FKeys.push_back(TKey{path, {}});
    FCurrent = path;
    FPending.push_back(TChange{path, "", true, std::nullopt, {}});
    return true;
}

// Looked up by path on each call, because adding a key or a Flush moves the keys in memory. It is
// null when no key is open, and also when a Flush took over a file that no longer holds the key.
TRegistry::TKey* TRegistry::CurrentKey() {
    return FCurrent ? FindKey(FKeys, *FCurrent) : nullptr;
}

const TRegistry::TKey* TRegistry::CurrentKey() const {
    return const_cast<TRegistry*>(this)->CurrentKey();
}

// Queued changes carry their own key path, so the flush does not need FCurrent.
void TRegistry::CloseKey() {
    FCurrent.reset();
    (void)Flush();
}

// The result points into FKeys: copy what is needed before the next change or flush.
const TRegistry::TValue* TRegistry::Find(std::string_view name) const {
    const TKey* key = CurrentKey();
    if (!key)
        return nullptr;
    for (const auto& v : key->Values)
        if (SameName(v.Name, name))
            return &v;
    return nullptr;
}

std::optional<TRegistry::TValue> TRegistry::Value(std::string_view name) const {
    const TValue* v = Find(name);
    return v ? std::optional<TValue>(*v) : std::nullopt;
}

// Call this before the write it should guard, with what Value returned; an empty `asRead` means
// the value was absent. Change attaches the guard to the queued write. If 5 was read and 7
// written, but the file holds 6 at the flush, 6 stays. A successful Flush drops the guards.
void TRegistry::KeepIfChangedSince(std::string_view name, std::optional<TValue> asRead) {
    const TKey* key = CurrentKey();
    if (!key)
        throw ERegistryException("No key is open");
    FGuards.push_back(TGuard{key->Path, std::string(name), std::move(asRead)});
}

bool TRegistry::ValueExists(std::string_view name) const {
    return Find(name) != nullptr;
}

TRegDataType TRegistry::GetDataType(std::string_view name) const {
    const TValue* v = Find(name);
    return v ? v->Type : TRegDataType::None;
}

// An absent value reads as empty text, while one of another type throws. ReadInteger and
// ReadBinaryData throw in both cases.
std::string TRegistry::ReadString(std::string_view name) const {
    const TValue* v = Find(name);
    if (!v)
        return {};
    if (v->Type != TRegDataType::String)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v->Text;
}

std::optional<std::int32_t> TRegistry::TryReadInteger(std::string_view name) const {
    const TValue* v = Find(name);
    if (!v || v->Type != TRegDataType::Integer)
        return std::nullopt;
    // Stored unsigned and read back signed: dword:ffffffff is -1.
    return static_cast<std::int32_t>(v->Number);
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
    if (auto n = TryReadInteger(name))
        return *n;
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}

std::string TRegistry::ReadBinaryData(std::string_view name) const {
    const TValue* v = Find(name);
    if (!v || v->Type != TRegDataType::Binary)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return v->Text;
}

// Callers leave Key empty; it is filled in here from the open key. With several guards on one name
// the latest counts. A replaced value keeps its place but takes the new spelling of its name.
void TRegistry::Change(TChange change) {
    TKey* current = CurrentKey();
    if (!current)
        throw ERegistryException("No key is open");
    TKey& key = *current;
    change.Key = key.Path;
    for (const TGuard& g : FGuards)
        if (SameName(g.Key, key.Path) && SameName(g.Name, change.Name))
            change.Unless = g.AsRead;
    auto it = std::find_if(key.Values.begin(), key.Values.end(),
                           [&](const TValue& v) { return SameName(v.Name, change.Name); });
    if (change.Value) {
        if (it != key.Values.end())
            *it = *change.Value;
        else
            key.Values.push_back(*change.Value);
    } else if (it != key.Values.end()) {
        key.Values.erase(it);
    }
    // A deletion is queued even if memory holds no such value, since the file may have gained one
    // meanwhile.
    FPending.push_back(std::move(change));
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    Change({"", std::string(name), false, TValue{std::string(name), TRegDataType::String, std::string(value), 0}, {}});
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    Change({"",
            std::string(name),
            false,
            TValue{std::string(name), TRegDataType::Integer, "", static_cast<std::uint32_t>(value)},
            {}});
}

void TRegistry::WriteBinaryData(std::string_view name, std::string_view bytes) {
    Change({"", std::string(name), false, TValue{std::string(name), TRegDataType::Binary, std::string(bytes), 0}, {}});
}

bool TRegistry::DeleteValue(std::string_view name) {
    const bool existed = ValueExists(name);
    // Change throws when no key is open; this check turns that case into a plain false.
    if (FCurrent)
        Change({"", std::string(name), false, std::nullopt, {}});
    return existed;
}

// True means nothing is left to save. With nothing queued the file is not even read, so changes by
// other programs are not picked up then. After a failed read or write here the queue stays for the
// next call.
bool TRegistry::Flush() {
    if (FPending.empty())
        return true;
    if (FUnreadable) {
        // Keys that were merely created are dropped without a message; only lost values are worth
        // one.
        const bool values =
            std::any_of(FPending.begin(), FPending.end(), [](const TChange& c) { return !c.CreateKeyOnly; });
        FPending.clear(); // they stay in memory for this run
        FGuards.clear();
        if (values)
            Log("Registry " + FFileName + " not saved: it could not be read, and what it holds is kept");
        return false;
    }
    // Apply this run's changes to what the file holds now. The tray program and zentik-cli flush the same file: each
    // reads, applies and renames holding one lock, so neither writes a copy built on content the other has just
    // replaced.
    const std::filesystem::path lockPath(FFileName + ".lock");
    (void)MakePrivateFolders(lockPath.parent_path().string());
    // Never a link's target: a link by the lock's name gets no lock, and the flush goes on without one.
    TFileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The lock sits on a file of its own because saving replaces the registry file, and a lock on
    // the replaced file would no longer hold off a program that opens the new one. flock waits for
    // the other holder; a signal restarts the wait, and any other error lets the flush go on
    // unlocked.
    if (lock.Get() >= 0)
        while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    std::string bytes;
    std::vector<TKey> keys;
    bool missing = false;
    if (ReadWholeFile(FFileName, bytes, &missing)) {
        keys = ParseRegistryText(bytes, {});
    } else if (!missing) {
        // Written over, it would lose every value this run did not touch; the changes wait for the next flush.
        Log("Registry " + FFileName + " not saved: it cannot be read now: " + std::strerror(errno));
        return false;
    }
    // Replayed in the order they were made, so the last write to a name wins.
    for (const TChange& c : FPending) {
        TKey* key = FindKey(keys, c.Key);
        if (!key)
            key = &keys.emplace_back(TKey{c.Key, {}});
        if (c.CreateKeyOnly)
            continue;
        auto it = std::find_if(key->Values.begin(), key->Values.end(),
                               [&](const TValue& v) { return SameName(v.Name, c.Name); });
        // Two levels: the outer one says whether the change is guarded, the inner one what was
        // read, empty if the value was absent. The change is dropped if the value has since
        // appeared, disappeared or become different.
        if (c.Unless) {
            const bool present = it != key->Values.end();
            if (present != c.Unless->has_value() || (present && !SameValue(*it, **c.Unless))) {
                Log("Registry value \"" + c.Name +
                    "\" was changed by another program since it was read; that "
                    "change is kept");
                continue;
            }
        }
        if (c.Value) {
            if (it != key->Values.end())
                *it = *c.Value;
            else
                key->Values.push_back(*c.Value);
        } else if (it != key->Values.end()) {
            key->Values.erase(it);
        }
    }
    std::string error;
    if (!WriteFileAtomically(FFileName, RegistryText(keys), &error)) {
        Log("Registry " + FFileName + " cannot be written: " + error);
        return false;
    }
    FPending.clear();
    FGuards.clear();
    // Memory now shows the merged state, including what other programs wrote and the values that
    // won over a guarded change.
    FKeys = std::move(keys);
    return true;
}

} // namespace zentik
