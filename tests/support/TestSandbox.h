// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentik::test {

// A fresh temporary folder for one test, removed with everything in it afterwards.
class TSandbox {
public:
    TSandbox();
    ~TSandbox();
    TSandbox(const TSandbox&) = delete;
    TSandbox& operator=(const TSandbox&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// Sets (or with nullopt removes) an environment variable for the lifetime of the object.
class TScopedEnv {
public:
    TScopedEnv(std::string name, const std::optional<std::string>& value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FPrevious;
};

// The local time zone set for the lifetime of the object, in the POSIX form (no zone files needed); the one before
// comes back after.
class TScopedZone {
public:
    explicit TScopedZone(const char* rule);
    ~TScopedZone();
    TScopedZone(const TScopedZone&) = delete;
    TScopedZone& operator=(const TScopedZone&) = delete;

private:
    std::optional<TScopedEnv> FEnv;
};

// The whole content of a file; empty when it does not exist.
std::string ReadFile(const std::string& path);

// A loopback port that nothing listens on (bound once, then released).
int UnusedPort();

} // namespace zentik::test
