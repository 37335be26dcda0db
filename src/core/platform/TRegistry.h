// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {

enum class TRegDataType { None, String, Integer, Binary, Unknown };

// A value read with a type it does not have.
class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
};

// The current user's registry: typed values under keys, kept in one file in the text form of a registry export
// ("[HKEY_CURRENT_USER\Software\...]", "Name"="text", "Name"=dword:0000002a, "Name"=hex:01,ab). Texts are
// Windows-1251 in memory and UTF-8 in the file. Changes are written when the key is closed, at Flush() and at
// destruction: the file is read again, the changes applied, and the result written atomically (mode 0600), all under
// a lock on "<file>.lock" that every writer takes, so two programs that change different values do not undo each
// other, even at the same moment. A damaged line costs that line only. A file that
// exists but cannot be read (permissions, an I/O error, a folder in its place) is never written over: the object
// starts empty, and its changes stay in memory for the run.
class TRegistry {
public:
    using TLog = std::function<void(const std::string&)>;

    struct TValue {
        std::string Name;
        TRegDataType Type = TRegDataType::None;
        std::string Text;         // String: the text; Binary: the bytes; Unknown: the raw text after "="
        std::uint32_t Number = 0; // Integer
    };
    struct TKey {
        std::string Path; // "Software\Tarvek\Zentik\Parameters"
        std::vector<TValue> Values;
    };

    // ${XDG_CONFIG_HOME:-$HOME/.config}/zentik/registry.reg
    static std::string DefaultFileName();

    explicit TRegistry(std::string fileName = DefaultFileName(), TLog log = {});
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    const std::string& FileName() const { return FFileName; }
    // The file existed but could not be read at creation: nothing is written to it by this object.
    bool Unreadable() const { return FUnreadable; }

    // Opens a key such as "\Software\Tarvek\Zentik\Parameters\" of HKEY_CURRENT_USER; names match regardless of
    // letter case. With canCreate a missing key is created.
    [[nodiscard]] bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();

    bool ValueExists(std::string_view name) const;
    TRegDataType GetDataType(std::string_view name) const;
    // "" when the value is missing; throws ERegistryException when it is not a string.
    std::string ReadString(std::string_view name) const;
    // Throws ERegistryException when the value is missing or not a 32-bit number.
    std::int32_t ReadInteger(std::string_view name) const;
    // Empty when the value is missing or not a 32-bit number.
    std::optional<std::int32_t> TryReadInteger(std::string_view name) const;
    // Throws ERegistryException when the value is missing or not a byte block.
    std::string ReadBinaryData(std::string_view name) const;

    // What a value of the open key holds now; empty when it is missing.
    std::optional<TValue> Value(std::string_view name) const;
    // The writes of `name` in the open key that follow, until they are written, apply only while the file still
    // holds `asRead` (empty: no such value): a value that another program changed since this one read it is kept,
    // and the write is dropped with a log line.
    void KeepIfChangedSince(std::string_view name, std::optional<TValue> asRead);

    void WriteString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteBinaryData(std::string_view name, std::string_view bytes);
    // True when the value existed.
    bool DeleteValue(std::string_view name);

    // Writes the pending changes; false (and logged) when the file cannot be written, or is not written because it
    // could not be read.
    [[nodiscard]] bool Flush();

private:
    struct TChange {
        std::string Key;
        std::string Name;
        bool CreateKeyOnly = false;
        std::optional<TValue> Value; // empty: delete
        // Set: the change applies only while the file holds this (an empty inner value: no value).
        std::optional<std::optional<TValue>> Unless;
    };
    struct TGuard {
        std::string Key;
        std::string Name;
        std::optional<TValue> AsRead;
    };

    const TValue* Find(std::string_view name) const;
    TKey* CurrentKey();
    const TKey* CurrentKey() const;
    void Change(TChange change);
    void Log(const std::string& line) const;

    std::string FFileName;
    TLog FLog;
    bool FUnreadable = false;
    std::vector<TKey> FKeys;
    std::optional<std::string> FCurrent; // path of the open key
    std::vector<TChange> FPending;
    std::vector<TGuard> FGuards;
};

// The registry file's text and back; exposed for tests. Parsing logs every line it skips.
std::vector<TRegistry::TKey> ParseRegistryText(std::string_view fileBytes, const TRegistry::TLog& log);
std::string RegistryText(const std::vector<TRegistry::TKey>& keys);

} // namespace zentik
