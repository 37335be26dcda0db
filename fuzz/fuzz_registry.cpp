// SPDX-License-Identifier: GPL-3.0-or-later
// The registry file on any bytes: parsed, written back and parsed again to the same keys; then as a file that
// TRegistry opens, reads with each value's own type, changes and saves, and that reads back as changed.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/platform/TRegistry.h"

namespace {

using namespace zentik;
using TKeys = std::vector<TRegistry::TKey>;

// Letter case is ignored for ASCII letters only; all other bytes must match exactly. SetValue uses
// this to decide whether a written name replaces an existing one.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 128 && y < 128 && x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (x < 128 && y < 128 && y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Unlike SameName this compares names byte for byte, so a save that changed only a name's letter
// case would be noticed.
bool SameValue(const TRegistry::TValue& a, const TRegistry::TValue& b) {
    return a.Name == b.Name && a.Type == b.Type && a.Text == b.Text && a.Number == b.Number;
}

// Keys and values are compared by position, so their order must survive a save as well. The size
// tests come first because b is indexed with a's counters.
bool SameKeys(const TKeys& a, const TKeys& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].Path != b[k].Path || a[k].Values.size() != b[k].Values.size())
            return false;
        for (std::size_t v = 0; v < a[k].Values.size(); ++v)
            if (!SameValue(a[k].Values[v], b[k].Values[v]))
                return false;
    }
    return true;
}

// Models a registry write on the expected list: the first value with the same name in any letter
// case is replaced where it stands, taking the new spelling, type and data; otherwise the value
// goes to the end.
void SetValue(std::vector<TRegistry::TValue>& values, TRegistry::TValue value) {
    for (auto& v : values)
        if (SameName(v.Name, value.Name)) {
            v = std::move(value);
            return;
        }
    values.push_back(std::move(value));
}

// The key that holds the values must already be open in reg. Each value is tried through all three
// typed reads, and only the one for its own type may succeed.
void CheckReads(const TRegistry& reg, const std::vector<TRegistry::TValue>& values) {
    for (const auto& v : values) {
        FUZZ_CHECK(reg.ValueExists(v.Name), "a parsed value exists");
        FUZZ_CHECK(reg.GetDataType(v.Name) == v.Type, "a value keeps its type");
        bool stringRead = false, binaryRead = false;
        try {
            // A wrong text aborts inside the check instead of throwing, so the catch below cannot
            // hide it. The catch only leaves the flag false when the read refuses the type.
            FUZZ_CHECK(reg.ReadString(v.Name) == v.Text, "a text reads back");
            stringRead = true;
        } catch (const ERegistryException&) {
        }
        try {
            FUZZ_CHECK(reg.ReadBinaryData(v.Name) == v.Text, "bytes read back");
            binaryRead = true;
        } catch (const ERegistryException&) {
        }
        const std::optional<std::int32_t> number = reg.TryReadInteger(v.Name);
        FUZZ_CHECK(stringRead == (v.Type == TRegDataType::String), "only a text reads as a text");
        FUZZ_CHECK(binaryRead == (v.Type == TRegDataType::Binary), "only bytes read as bytes");
        FUZZ_CHECK(number.has_value() == (v.Type == TRegDataType::Integer), "only a number reads as a number");
        // The read gives a signed number while the parsed value holds it unsigned, so -2 must
        // match 0xFFFFFFFE.
        if (number)
            FUZZ_CHECK(static_cast<std::uint32_t>(*number) == v.Number, "a number reads back");
    }
}

// Needs at least one key, since the first one is the key that gets changed. The list of expected
// values is edited in step with each change to the registry, then compared with what a second
// TRegistry reads from the file.
void CheckFile(std::string_view bytes, const TKeys& keys) {
    const std::string file = zentik::fuzz::TempFolder() + "/registry.reg";
    {
        // Each input reuses the same path, so truncation keeps the tail of a longer earlier file
        // out. The block closes the stream before TRegistry opens the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(out.good(), "the input file is written");
    }
    const TRegistry::TKey& first = keys.front();
    // These are raw input bytes, so the text and the binary value written below can hold quotes,
    // backslashes, line breaks or NULs that the save has to carry through.
    const std::string text(bytes.substr(0, 48));
    std::vector<TRegistry::TValue> expected = first.Values;
    {
        TRegistry reg(file);
        for (const auto& key : keys) {
            // Here the path has a backslash at both ends, while the first key is opened again
            // below without them; both forms must find the key.
            FUZZ_CHECK(reg.OpenKey("\\" + key.Path + "\\", false), "a parsed key opens");
            CheckReads(reg, key.Values);
        }
        // The loop leaves the last key open, and the changes below belong to the first.
        FUZZ_CHECK(reg.OpenKey(first.Path, false), "the first key opens again");
        if (!expected.empty()) {
            const std::string gone = expected.front().Name;
            FUZZ_CHECK(reg.DeleteValue(gone), "a parsed value is deleted");
            expected.erase(expected.begin());
        }
        // The three names hold a blank, quotes and a backslash, so names as well as texts must
        // come through the save. Each write is followed by the same change to the expected list.
        reg.WriteString("Fuzz Text", text);
        SetValue(expected, {"Fuzz Text", TRegDataType::String, text, 0});
        reg.WriteInteger("Fuzz \"Number\"", -2);
        SetValue(expected, {"Fuzz \"Number\"", TRegDataType::Integer, "", 0xFFFFFFFEu});
        reg.WriteBinaryData("Fuzz\\Bytes", text);
        SetValue(expected, {"Fuzz\\Bytes", TRegDataType::Binary, text, 0});
        FUZZ_CHECK(reg.Flush(), "the changes are saved");
    }
    TRegistry again(file);
    FUZZ_CHECK(again.OpenKey(first.Path, false), "the changed key opens after the save");
    CheckReads(again, expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = zentik::fuzz::AsText(data, size);
    const TKeys keys =
        ParseRegistryText(bytes, [](const std::string& line) { FUZZ_CHECK(!line.empty(), "a log line"); });

    // What a save writes reads back as the same keys, and writes the same text again.
    const std::string text = RegistryText(keys);
    // The text being parsed now was written by RegistryText itself, so a single skipped line means
    // that the writer and the parser disagree.
    std::vector<std::string> skipped;
    const TKeys again = ParseRegistryText(text, [&](const std::string& line) {
        // "Registry line N skipped (why): ..." (a value's name may say "skipped" too)
        const std::string_view prefix = "Registry line ";
        if (line.rfind(prefix, 0) != 0)
            return;
        const std::size_t digits = line.find_first_not_of("0123456789", prefix.size());
        if (digits != std::string::npos && line.compare(digits, 10, " skipped (") == 0)
            skipped.push_back(line);
    });
    FUZZ_CHECK(skipped.empty(), skipped.empty() ? "" : skipped.front().c_str());
    FUZZ_CHECK(SameKeys(keys, again), "a saved registry reads back as it was");
    FUZZ_CHECK(RegistryText(again) == text, "a saved registry saves the same again");

    // The file gets the original input, not the rewritten text, so TRegistry has to reach the same
    // keys from the raw bytes.
    if (!keys.empty())
        CheckFile(bytes, keys);
    return 0;
}
