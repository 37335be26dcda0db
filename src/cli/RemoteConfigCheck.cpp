// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RemoteConfigCheck.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "core/base/Conversions.h"
#include "core/base/StringUtils.h"
#include "core/base/Win1251.h"
#include "core/config/TMemIniFile.h"
#include "core/config/TRemoteConfig.h"

namespace zentik::cli {

namespace {

using enum TFindingSeverity;

// Lowers A to Z only, whatever the locale, and leaves other bytes as they are, so letters outside
// ASCII still have to match in case. The map keys, SameName and NameDistance all rest on this one
// folding.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool SameName(std::string_view a, std::string_view b) {
    return Fold(a) == Fold(b);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A misspelling is close: at most two edits, or a third of the name for long names.
bool Close(std::string_view written, std::string_view known) {
    const std::size_t d = NameDistance(written, known);
    // Zero is no misspelling, as NameDistance ignores letter case. A known name of 12 letters may
    // be missed by 4 edits (12 / 3), one of 5 letters only by 2.
    return d > 0 && (d <= 2 || d <= known.size() / 3);
}

// The table names a section in the row of each of its keys, so repeats are skipped and the order
// of first appearance stays.
std::vector<std::string_view> KnownSections() {
    std::vector<std::string_view> sections;
    for (const TRemoteKey& key : kRemoteConfigKeys)
        if (std::find(sections.begin(), sections.end(), key.Section) == sections.end())
            sections.push_back(key.Section);
    return sections;
}

// Returns the table's own spelling, not the written one: KnownKey and IsEntriesSection compare
// sections exactly, so a header in other letter case has to be turned into the table's form here.
std::optional<std::string_view> KnownSection(std::string_view written) {
    for (std::string_view section : KnownSections())
        if (SameName(section, written))
            return section;
    return std::nullopt;
}

const TRemoteKey* KnownKey(std::string_view section, std::string_view name) {
    for (const TRemoteKey& key : kRemoteConfigKeys)
        if (key.Section == section && SameName(key.Name, name))
            return &key;
    return nullptr;
}

bool IsEntriesSection(std::string_view section) {
    for (const TRemoteKey& key : kRemoteConfigKeys)
        if (key.Section == section)
            return key.Kind == TRemoteKeyKind::Entries;
    return false;
}

std::string DefaultText(const TRemoteKey& key) {
    switch (key.Kind) {
    case TRemoteKeyKind::Integer:
    case TRemoteKeyKind::Milliseconds:
    case TRemoteKeyKind::Port:
        return std::to_string(key.Number);
    case TRemoteKeyKind::Entries:
        return "";
    default:
        return Quoted(key.Text);
    }
}

// The closest name of a known section, for an unknown one.
std::string SectionHint(std::string_view written) {
    std::string_view best;
    std::size_t bestDistance = SIZE_MAX;
    for (std::string_view section : KnownSections()) {
        const std::size_t d = NameDistance(written, section);
        if (Close(written, section) && d < bestDistance) {
            best = section;
            bestDistance = d;
        }
    }
    return best.empty() ? "" : " (did you mean [" + std::string(best) + "]?)";
}

// A misspelt key of this section, or the right name in another section.
std::string KeyHint(std::string_view section, std::string_view written) {
    const TRemoteKey* best = nullptr;
    std::size_t bestDistance = SIZE_MAX;
    for (const TRemoteKey& key : kRemoteConfigKeys) {
        if (key.Name.empty())
            continue;
        // The exact name in another section ends the search at once, even when a near name of this
        // section was found before.
        if (key.Section != section && SameName(key.Name, written))
            return " (it belongs in [" + std::string(key.Section) + "])";
        // A key of another section counts one edit more. A name one edit away here scores 1 and
        // beats one that is one edit away elsewhere, which scores 2; on equal scores the earlier
        // row stays. Close still judges the plain distance.
        const std::size_t d = NameDistance(written, key.Name) + (key.Section == section ? 0 : 1);
        if (Close(written, key.Name) && d < bestDistance) {
            best = &key;
            bestDistance = d;
        }
    }
    if (best == nullptr)
        return "";
    if (best->Section == section)
        return " (did you mean " + std::string(best->Name) + "?)";
    return " (did you mean [" + std::string(best->Section) + "] " + std::string(best->Name) + "?)";
}

bool IsWellFormedUtf8WithNonAscii(std::string_view text) {
    // Plain ASCII is the same in both encodings and proves nothing, so it does not count as UTF-8
    // here.
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    bool ok = false;
    (void)Utf8ToWin1251(text, &ok);
    return ok;
}

// The port an http(s) address connects to: the one written after the host, else the scheme's.
std::optional<int> AddressPort(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos ||
        (!SameName(address.substr(0, scheme), "http") && !SameName(address.substr(0, scheme), "https")))
        return std::nullopt;
    std::string_view rest = address.substr(scheme + 3);
    // Cuts off path, query and fragment, so that a colon in them is not read as a port mark:
    // "host:8080/a:b" leaves "host:8080".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t bracket = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    // Colons inside the brackets of an IPv6 host mark no port: "[::1]:81" gives 81, while "[::1]"
    // falls through to the scheme's port.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        std::int32_t port = 0;
        if (!TryStrToInt(rest.substr(colon + 1), port))
            return std::nullopt;
        return port;
    }
    return SameName(address.substr(0, scheme), "https") ? 443 : 80;
}

// An address on this machine, where plain http leaves nothing on the wire.
bool IsLoopback(std::string_view address) {
    std::string_view host = address.substr(address.find("://") + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    const std::string lower = Fold(host);
    return lower.rfind("127.", 0) == 0 || lower == "localhost" || lower.rfind("localhost:", 0) == 0 ||
           lower.rfind("[::1]", 0) == 0;
}

// Wants text of digits and dots only, as CheckAllowIP collects it, because std::stoi throws on a
// part made of letters. Four parts of 0 to 255 pass.
bool IsDottedAddress(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    // With "<=" a dot at the end yields one more, empty part. "1.2.3.4." therefore fails on that
    // part; with "<" the loop would end at four parts and accept it.
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The length is tested before the conversion, which keeps std::stoi within its range
        // however long the run of digits is.
        if (part.empty() || part.size() > 3 || std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// Where one key of the file was seen first.
struct TKeySeen {
    int Line = 0;
    std::string Value;
};

// Checks one text in three steps. ScanLine walks the lines, keeps the current section and records
// where each section and key came first. CheckKeys then judges values together, reading them
// through FIni and placing its findings by those records. CheckFile looks at the raw text. One
// object serves one run, since Run moves the findings out. It keeps only a view, so the text must
// outlive it.
class TChecker {
public:
    explicit TChecker(std::string_view text) : FText(text), FIni(StripComments(SplitLines(text))) {}

    std::vector<TConfigFinding> Run() {
        const std::vector<std::string> lines = SplitLines(FText);
        for (std::size_t i = 0; i < lines.size(); ++i)
            ScanLine(static_cast<int>(i + 1), lines[i]);
        // Both checks come after the scan: they find their line numbers in FKeys and FSections,
        // which it fills.
        CheckKeys();
        CheckFile();
        std::stable_sort(FFindings.begin(), FFindings.end(),
                         [](const TConfigFinding& a, const TConfigFinding& b) { return a.Line < b.Line; });
        return std::move(FFindings);
    }

private:
    void Add(int line, TFindingSeverity severity, std::string_view section, std::string_view key, std::string message) {
        FFindings.push_back({line, severity, std::string(section), std::string(key), std::move(message)});
    }

    void ScanLine(int number, const std::string& raw) {
        // The line as the reader gets it, after the comment stripping that runs line by line.
        const std::vector<std::string> stripped = StripComments({raw});
        if (stripped.empty())
            return;
        const std::string& kept = stripped.front();
        const std::string_view line = TrimView(kept);

        bool byteOrderMark = false;
        if (number == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) {
            byteOrderMark = true;
            Add(number, Error, "", "",
                "the file starts with a UTF-8 byte-order mark: zentik takes its three bytes as text, so this line "
                "opens no section; save the file in Windows-1251 without one");
        }
        if (line.empty() || line.front() == ';')
            return;
        // The mark itself is UTF-8 outside ASCII, so this check would report the same line twice.
        if (!byteOrderMark)
            CheckEncoding(number, line);

        const std::size_t hash = raw.find('#');
        // Only a "#" that touches the text before it is suspicious: "Room#5" was probably meant
        // whole and is cut to "Room", while "Room # note" looks like a wanted note and is not
        // mentioned.
        const bool cutAtHash = hash != std::string::npos && hash > 0 && !IsWhite(raw[hash - 1]);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            OpenSection(number, TrimView(line.substr(1, line.size() - 2)));
            return;
        }
        // A line such as "[Debug] note" does not change the current section, so the lines after it
        // still count for the one before.
        if (line.front() == '[' && line.find(']') != std::string_view::npos) {
            Add(number, Warning, "", "",
                "not a section header, as text follows the \"]\" (notes go on lines of their own): zentik takes this "
                "line as a line of " +
                    (FSection ? "[" + FSectionName + "]" : std::string("no section")));
            return;
        }
        if (!FSection) {
            if (!byteOrderMark || number > 1)
                Add(number, Warning, "", "", "before the first section: zentik ignores this line");
            return;
        }
        // Keys under such a section are not entered in FKeys, so a repeated section cannot add to
        // what the first one holds.
        if (FSectionIgnored || !FSectionKnown)
            return; // told at the section's header

        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            if (!FSectionEntries)
                Add(number, Warning, FSectionName, "",
                    "neither a key (no \"=\") nor a section header: zentik ignores this line");
            return;
        }
        const std::string_view name = TrimView(line.substr(0, eq));
        const std::string_view value = TrimView(line.substr(eq + 1));
        if (name.empty()) {
            Add(number, Warning, FSectionName, "", "a key without a name: zentik ignores this line");
            return;
        }
        // A line break cannot occur in a name taken from one line, so a section and key cannot run
        // together into the id of another pair.
        const std::string id = Fold(FSectionName) + "\n" + Fold(name);
        if (auto seen = FKeys.find(id); seen != FKeys.end()) {
            Add(number, Warning, FSectionName, name,
                "key [" + FSectionName + "] " + std::string(name) + " again (first at line " +
                    std::to_string(seen->second.Line) + "): zentik reads only the first (" +
                    Quoted(seen->second.Value) + ")");
            return;
        }
        // Entered before the key is looked up in the table, so a second copy of an unknown key is
        // told as a repeat too.
        FKeys.emplace(id, TKeySeen{number, std::string(value)});
        if (FSectionEntries)
            return;

        const TRemoteKey* key = KnownKey(FSectionName, name);
        if (key == nullptr) {
            Add(number, Warning, FSectionName, name,
                "unknown key [" + FSectionName + "] " + std::string(name) + KeyHint(FSectionName, name) +
                    ": zentik ignores it");
            return;
        }
        if (cutAtHash)
            Add(number, Warning, key->Section, key->Name,
                "\"#\" starts a note even inside a value: zentik reads [" + std::string(key->Section) + "] " +
                    std::string(key->Name) + " as " + Quoted(value));
        CheckValue(number, *key, value);
    }

    void CheckEncoding(int number, std::string_view line) {
        // A line gets at most one encoding error here. UTF-8 can hold this byte as well (U+0418 is
        // D0 98), and such a line gets this message, not the next.
        if (line.find('\x98') != std::string_view::npos) {
            Add(number, Error, "", "",
                "byte 0x98, which is no character in Windows-1251: the text is in another "
                "encoding");
        } else if (IsWellFormedUtf8WithNonAscii(line)) {
            Add(number, Error, "", "",
                "text in UTF-8, not Windows-1251: zentik shows " + Quoted(line) + " instead of " +
                    Quoted(Utf8ToWin1251(line)));
        }
    }

    void OpenSection(int number, std::string_view written) {
        const std::string folded = Fold(written);
        const std::optional<std::string_view> known = KnownSection(written);
        // From here on lines belong to this header, known or not, so that the keys of an unknown
        // section are not credited to the section before it.
        FSection = true;
        FSectionName = known ? std::string(*known) : std::string(written);
        FSectionKnown = known.has_value();
        FSectionEntries = known && IsEntriesSection(*known);
        // try_emplace leaves an existing entry alone, so on a repeat `seen` still gives the line
        // of the first header. Unknown sections are entered too, and their repeats are told as
        // repeats only.
        auto [seen, added] = FSections.try_emplace(folded, number);
        FSectionIgnored = !added;
        if (!added) {
            Add(number, Warning, FSectionName, "",
                "section [" + std::string(written) + "] again (first at line " + std::to_string(seen->second) +
                    "): zentik reads only the first, and ignores every line under this one");
        } else if (!known) {
            Add(number, Warning, std::string(written), "",
                "unknown section [" + std::string(written) + "]" + SectionHint(written) +
                    ": zentik ignores it and every key in it");
        }
    }

    // Judges a value by itself, by the kind its table row gives; ranges and what depends on other
    // keys wait for CheckKeys.
    void CheckValue(int number, const TRemoteKey& key, std::string_view value) {
        const std::string where = "[" + std::string(key.Section) + "] " + std::string(key.Name);
        auto add = [&](TFindingSeverity severity, std::string message) {
            Add(number, severity, key.Section, key.Name, std::move(message));
        };
        switch (key.Kind) {
        case TRemoteKeyKind::Integer:
        case TRemoteKeyKind::Milliseconds:
        case TRemoteKeyKind::Port: {
            // An empty number is only a warning, as the default applies. Returning here keeps it
            // from being reported below as unreadable as well.
            if (value.empty()) {
                add(Warning, where + " is empty: zentik uses the default " + DefaultText(key));
                return;
            }
            // The reader's own answer: a value it cannot read gives whichever fallback it is handed.
            if (FIni.ReadInteger(key.Section, key.Name, 0) == 0 && FIni.ReadInteger(key.Section, key.Name, 1) == 1)
                add(Error, where + "=" + std::string(value) +
                               " is not a whole number (decimal, or hexadecimal after \"$\" or \"0x\"): zentik uses "
                               "the default " +
                               DefaultText(key));
            return;
        }
        case TRemoteKeyKind::YesNo: {
            const std::string folded = Fold(value);
            if (folded == "true" || folded == "false")
                return;
            static constexpr std::string_view kYesWords[] = {"yes", "y", "1", "on", "enable", "enabled", "\xE4\xE0"};
            // A word meant as yes is an error, because it gives the opposite of what was written.
            // Other words read as false, which may be what was meant, so they are only warnings.
            const bool meantYes = std::find(std::begin(kYesWords), std::end(kYesWords), folded) != std::end(kYesWords);
            if (value.empty()) {
                // Empty differs from absent: an absent key takes the default, an empty one reads
                // as false. That changes something only where the default is true.
                if (SameName(key.Text, "true"))
                    add(Warning, where + " is empty: zentik reads it as false, not as the default True");
            } else if (meantYes) {
                add(Error, where + "=" + std::string(value) +
                               " reads as false: zentik takes only \"true\" (in any letter case) as yes");
            } else {
                add(Warning, where + "=" + std::string(value) +
                                 " reads as false: zentik knows only \"true\" (in any letter case), write true or "
                                 "false");
            }
            return;
        }
        case TRemoteKeyKind::Text:
        case TRemoteKeyKind::Address:
            CheckText(number, key, value);
            return;
        case TRemoteKeyKind::Entries:
            return;
        }
    }

    void CheckText(int number, const TRemoteKey& key, std::string_view value) {
        const std::string where = "[" + std::string(key.Section) + "] " + std::string(key.Name);
        auto add = [&](TFindingSeverity severity, std::string message) {
            Add(number, severity, key.Section, key.Name, std::move(message));
        };
        if (value.empty()) {
            if (!key.Text.empty())
                add(Warning, where + " is empty: zentik uses the empty text, not the default " + DefaultText(key));
            return;
        }
        // At least two characters, so that a lone quote, which is both first and last, is not
        // taken for a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            add(Warning, where + ": the quotes are part of the value, zentik shows them");
        // Only a blank before the first ";" hints at an intended note: "Title ; big" is told,
        // "a;b" is not.
        if (const std::size_t semicolon = value.find(';');
            semicolon != std::string_view::npos && semicolon > 0 && IsWhite(value[semicolon - 1]))
            add(Warning, where + ": \";\" starts a note only at the start of a line, so the value is " + Quoted(value));
        if (key.Kind != TRemoteKeyKind::Address)
            return;
        const std::string lower = Fold(value);
        const bool https = lower.rfind("https://", 0) == 0;
        const bool http = lower.rfind("http://", 0) == 0;
        const std::size_t hostStart = https ? 8 : 7;
        if ((!http && !https) || value.size() <= hostStart || value[hostStart] == '/') {
            add(Error, where + "=" + std::string(value) + " is not an http or https address");
            return;
        }
        if (std::any_of(value.begin(), value.end(), [](char c) { return IsWhite(c); }))
            add(Error, where + ": the address holds a blank");
        if (http && (key.Name == "HTTPNativeURL" || key.Name == "HTTPMoneyURL") && !IsLoopback(value))
            add(Warning, where + " is plain http: the subscriber's login and password travel unencrypted");
    }

    // Line of the key's first occurrence, or 0 when none was recorded. Callers use 0 both as
    // "absent" and as the place of a finding that has no line.
    int LineOf(const TRemoteKey& key) const {
        auto seen = FKeys.find(Fold(key.Section) + "\n" + Fold(key.Name));
        return seen == FKeys.end() ? 0 : seen->second.Line;
    }
    // A key that is present, known and read as a number (unreadable ones are already told).
    std::optional<std::int32_t> Number(const TRemoteKey& key) const {
        if (LineOf(key) == 0)
            return std::nullopt;
        // Two different fallbacks show whether the text is a number: "5" gives 5 and 5, while
        // "abc" gives 0 and 1 and so no value. One call could not tell a written 0 from the
        // fallback.
        const std::int32_t a = FIni.ReadInteger(key.Section, key.Name, 0);
        const std::int32_t b = FIni.ReadInteger(key.Section, key.Name, 1);
        return a == b ? std::optional(a) : std::nullopt;
    }

    // What the values mean together and for the program that runs them.
    void CheckKeys() {
        using namespace remote_key;
        auto add = [&](const TRemoteKey& key, TFindingSeverity severity, std::string message) {
            Add(LineOf(key), severity, key.Section, key.Name, std::move(message));
        };

        // Intervals in milliseconds that read as seconds were meant; the session time-out alone is short by nature.
        for (const TRemoteKey* key : {&kRefreshTime, &kWebSessionTimeoutMax, &kCheckInterval, &kWebSessionTimeout}) {
            // RefreshTime=60 is below 1000 and is told as 60 ms; kWebSessionTimeout is told only
            // below 100.
            const std::int32_t least = key == &kWebSessionTimeout ? 100 : 1000;
            if (auto n = Number(*key); n && *n > 0 && *n < least)
                add(*key, Warning,
                    "[" + std::string(key->Section) + "] " + std::string(key->Name) + "=" + std::to_string(*n) +
                        " is in milliseconds: " + std::to_string(*n) + " ms");
        }
        // Out of range, zentik keeps the default: a wait of 0 or less would never end.
        for (const TRemoteKey* key : {&kWebSessionTimeout, &kWebSessionTimeoutMax})
            if (auto n = Number(*key); n && (*n < 1 || *n > LongestTimeout(*key)))
                add(*key, Warning,
                    "[Options] " + std::string(key->Name) + "=" + std::to_string(*n) + " is outside 1.." +
                        std::to_string(LongestTimeout(*key)) + " ms: zentik uses the default " +
                        std::to_string(key->Number) + " ms instead");
        if (auto n = Number(kRefreshTime); n && *n <= 0)
            add(kRefreshTime, Warning,
                "[Options] RefreshTime=" + std::to_string(*n) +
                    " is not above 0: zentik keeps the refresh timer's own interval");
        if (auto n = Number(kDebugLevel); n && (*n < 0 || *n > 2))
            add(kDebugLevel, Warning,
                "[Debug] DebugLevel=" + std::to_string(*n) +
                    " is no level zentik knows: 0 no log, 1 steps and errors, 2 also whole pages");

        // The port keys are kept, but requests go to the port of the address.
        for (auto [portKey, urlKey] :
             {std::pair{&kHTTPNativePort, &kHTTPNativeURL}, {&kHTTPMoneyPort, &kHTTPMoneyURL}}) {
            auto n = Number(*portKey);
            if (!n)
                continue;
            std::int32_t port = *n;
            if (portKey == &kHTTPMoneyPort && (port < 0 || port > 65535)) {
                // The cast keeps the low 16 bits: 65616 becomes 80 (65616 - 65536). The comparison
                // below uses this value, so beside a plain http address without a port only the
                // modulo warning appears.
                port = static_cast<std::uint16_t>(port);
                add(*portKey, Warning,
                    "[Options] HTTPMoneyPort=" + std::to_string(*n) + " is kept modulo 65536, as " +
                        std::to_string(port));
            }
            const std::string address = FIni.ReadString(urlKey->Section, urlKey->Name, "");
            // A port that agrees with the address is not told: 443 beside an https address without
            // a port passes. A missing address gives no port, and nothing is compared.
            if (auto used = AddressPort(address); used && *used != port)
                add(*portKey, Warning,
                    "[Options] " + std::string(portKey->Name) + "=" + std::to_string(port) +
                        " is not used: zentik "
                        "connects to the port of " +
                        std::string(urlKey->Name) + " (" + std::to_string(*used) +
                        "); write the port into the address");
        }

        if (IsBlank(FIni.ReadString(kHTTPNativeURL.Section, kHTTPNativeURL.Name, "")))
            add(kHTTPNativeURL, Error,
                "no cabinet address ([Options] HTTPNativeURL): zentik cannot log in and runs in sleep mode");

        // Reads with the table's defaults, unlike Number: the responder may be on without a line
        // in the file, and then its default port is judged as well.
        if (FIni.ReadBool(kEchoEnable.Section, kEchoEnable.Name, kEchoEnable.Text)) {
            const std::int32_t port = FIni.ReadInteger(kEchoPort.Section, kEchoPort.Name, kEchoPort.Number);
            // The finding goes to the port's line if there is one, else to the line that turns the
            // responder on.
            const TRemoteKey& told = LineOf(kEchoPort) != 0 ? kEchoPort : kEchoEnable;
            const std::string what = LineOf(kEchoPort) != 0 ? "[EchoRequest] Port=" + std::to_string(port)
                                                            : "the default echo port " + std::to_string(port);
            if (port < 1 || port > 65535)
                add(told, Error, what + " is no UDP port: the echo responder cannot start");
            else if (port < 1024)
                add(told, Warning,
                    what + " is below 1024: an ordinary user cannot open it, so the echo responder fails to start");
            CheckAllowIP();
        }
    }

    void CheckAllowIP() {
        const TRemoteKey& key = remote_key::kEchoAllowIP;
        const std::string allow = FIni.ReadString(key.Section, key.Name, "");
        std::vector<std::string> entries;
        std::string run;
        // The added blank ends the last run, which would otherwise be lost when the text ends in a
        // digit.
        for (char c : allow + " ") {
            if ((c >= '0' && c <= '9') || c == '.') {
                run += c;
            } else if (!run.empty()) {
                entries.push_back(std::move(run));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // run.
                run.clear();
            }
        }
        if (entries.empty()) {
            Add(LineOf(key) != 0 ? LineOf(key) : LineOf(remote_key::kEchoEnable), Warning, key.Section, key.Name,
                "the echo responder is on but [EchoRequest] AllowIP lists no address: it answers no one");
            return;
        }
        const bool forms = std::any_of(allow.begin(), allow.end(), [](char c) {
            return c == '/' || c == '*' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        std::vector<std::string> bad;
        for (const std::string& entry : entries)
            if (!IsDottedAddress(entry) && std::find(bad.begin(), bad.end(), entry) == bad.end())
                bad.push_back(entry);
        std::string badText;
        for (const std::string& entry : bad)
            badText += (badText.empty() ? "" : ", ") + Quoted(entry);
        if (forms || !bad.empty())
            Add(LineOf(key), Warning, key.Section, key.Name,
                "[EchoRequest] AllowIP: the sender's address is compared with each run of digits and dots as a whole; "
                "masks, ranges and names are not understood" +
                    (bad.empty() ? std::string()
                                 : " (" + badText + (bad.size() == 1 ? " is no address)" : " are no addresses)")));
    }

    void CheckFile() {
        // Looks in the raw text, because the names in FSections are folded and would hide a header
        // written "[OPTIONS]".
        if (Contains(FText, "[Options]"))
            return;
        auto options = FSections.find("options");
        Add(options == FSections.end() ? 0 : options->second, Error, "Options", "",
            "no \"[Options]\" written in exactly this letter case: zentik passes this file over for the next name, "
            "and reads it (with the defaults of [Options]) only as default.ini, the last name, when nothing else "
            "answers");
    }

    std::string_view FText;
    TMemIniFile FIni;
    std::vector<TConfigFinding> FFindings;

    std::map<std::string, int> FSections;  // folded name -> line of the first header
    std::map<std::string, TKeySeen> FKeys; // folded "section\nkey" -> first occurrence
    bool FSection = false;                 // a section header was seen
    std::string FSectionName;              // the current one, as the table spells it when known
    bool FSectionKnown = false;
    bool FSectionEntries = false;
    bool FSectionIgnored = false; // a repeat of an earlier section
};

} // namespace

// Counts insertions, deletions and replacements between the folded names, keeping one row of the
// usual table. Before step i, row[j] is the distance from the first i - 1 characters of x to the
// first j of y. "Prot" and "Port" are 2 apart, as two swapped letters cost two replacements.
std::size_t NameDistance(std::string_view a, std::string_view b) {
    const std::string x = Fold(a);
    const std::string y = Fold(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // `diagonal` holds the upper-left value, which row[j - 1] no longer has once it is
        // overwritten; `above` saves the next one before the write.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

std::vector<TConfigFinding> CheckRemoteConfigText(std::string_view text) {
    return TChecker(text).Run();
}

} // namespace zentik::cli
