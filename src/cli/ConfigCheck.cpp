// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConfigCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <utility>

#include "cli/RemoteConfigCheck.h"
#include "cli/ZentikCli.h"
#include "core/base/StringUtils.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/THttpClient.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"

namespace zentik::cli {

namespace {

// Exit statuses of the check. A file that cannot be read at all is an error of the check (2); a download that
// fails is a failure to reach the provider (3), as for the other commands, so that a script tells "the file is
// wrong" from "the server did not answer".
constexpr int kExitWarnings = 1;
constexpr int kExitErrors = 2;

// What was checked and how it was found.
struct TCheckedText {
    std::string Name;   // shown before every finding
    std::string Source; // the path or address it came from
    std::string Text;
    std::vector<std::pair<std::string, bool>> Passed; // names zentik tried first, and whether each answered
    std::optional<std::string> ReadError;             // the file could not be read
};

bool IsAddress(const std::string& argument) {
    const std::string lower = AsciiLower(argument.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Appends the file to `text` and returns nothing on success, or the system's error text. After a
// failed read `text` may hold the part read before it, which RunConfigCheck leaves unchecked
// because ReadError is then set.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // Kept before close, which may set errno itself and would then hide why the read
            // failed.
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

// One file by its address, fetched as zentik fetches its configuration: 10 s time-outs, no redirects.
std::optional<std::string> Download(const std::string& url, TZentik& zentik, std::string& text) {
    THttpOptions options;
    options.ConnectTimeoutMs = 10000;
    options.ReadTimeoutMs = 10000;
    options.FollowRedirects = false;
    if (LogsSteps(zentik.DebugLevel))
        zentik.WriteLog("Try Get " + url);
    THttpResponse response = THttpClient(options).Get(url);
    if (!response.Ok)
        return response.Error;
    // Told apart from other failures, because the same address may well work in a browser, which
    // follows the redirect.
    if (response.Status >= 300 && response.Status <= 399)
        return response.StatusLine + " (zentik follows no redirects)";
    if (response.Status < 200 || response.Status > 299)
        return response.StatusLine;
    text = std::move(response.Body);
    return std::nullopt;
}

std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void PrintText(const TCheckedText& checked, const std::vector<TConfigFinding>& findings, std::size_t errors,
               std::size_t warnings, std::ostream& out) {
    const std::string name = Out(checked.Name);
    // A FILE or URL argument has equal name and source and no names passed over, so this line
    // appears only for a search under the web root.
    if (!checked.Passed.empty() || checked.Source != checked.Name) {
        out << name << ": read from " << Out(checked.Source);
        std::string passed;
        // Gives for example "a.ini (no answer), b.ini (no [Options])", in the order of asking.
        for (const auto& [candidate, answered] : checked.Passed)
            passed += (passed.empty() ? "" : ", ") + Out(candidate) + (answered ? " (no [Options])" : " (no answer)");
        if (!passed.empty())
            out << ", after " << passed;
        out << "\n";
    }
    for (const TConfigFinding& f : findings) {
        out << name;
        if (f.Line > 0)
            out << ":" << f.Line;
        out << ": " << (f.Severity == TFindingSeverity::Error ? "error" : "warning") << ": " << Out(f.Message) << "\n";
    }
    if (findings.empty())
        out << name << ": no findings\n";
    else
        out << name << ": " << Plural(errors, "error") << ", " << Plural(warnings, "warning") << "\n";
}

// Writes the whole report as one object on one line. It carries the exit status, so a script that
// keeps only the output still has the verdict.
void PrintJson(const TCheckedText& checked, const std::vector<TConfigFinding>& findings, std::size_t errors,
               std::size_t warnings, int exit, std::ostream& out) {
    // Findings that belong to no section or key hold empty strings there, which become null.
    auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
    out << "{\"file\":" << JsonString(checked.Name) << ",\"source\":" << JsonString(checked.Source) << ",\"tried\":[";
    bool first = true;
    for (const auto& [candidate, answered] : checked.Passed) {
        out << (first ? "" : ",") << "{\"name\":" << JsonString(candidate) << ",\"answered\":" << JsonBool(answered)
            << ",\"taken\":false}";
        first = false;
    }
    // The name that was taken closes the list. With the first name taken, or with a FILE or URL,
    // Passed is empty and "tried" stays an empty array.
    if (!checked.Passed.empty())
        out << ",{\"name\":" << JsonString(checked.Name) << ",\"answered\":true,\"taken\":true}";
    out << "],\"findings\":[";
    first = true;
    for (const TConfigFinding& f : findings) {
        out << (first ? "" : ",") << "{\"line\":" << (f.Line > 0 ? std::to_string(f.Line) : "null")
            << ",\"severity\":\"" << (f.Severity == TFindingSeverity::Error ? "error" : "warning")
            << "\",\"section\":" << orNull(f.Section) << ",\"key\":" << orNull(f.Key)
            << ",\"message\":" << JsonString(f.Message) << "}";
        first = false;
    }
    out << "],\"summary\":{\"errors\":" << errors << ",\"warnings\":" << warnings << ",\"exit\":" << exit << "}}\n";
}

} // namespace

// Gets the text from one of three places, has CheckRemoteConfigText judge it, then counts and
// prints the findings. A failed download or search leaves early through io.Fail without a report;
// an unreadable file goes on and is reported as a finding.
int RunConfigCheck(const std::vector<std::string>& arguments, const std::string& webRoot, TZentik& zentik,
                   const TCliIo& io) {
    if (arguments.size() > 1)
        throw TUsageError{"config --check takes one file or address"};

    TCheckedText checked;
    if (arguments.empty()) {
        if (IsBlank(webRoot))
            throw TUsageError{"config --check: no web root to look under; name a FILE or URL after --check, pass "
                              "--webroot URL, or store one with 'zentik-cli settings set WEBRoot URL'"};
        // The same search as zentik's start, whose reading must not change this run's log level.
        std::string root = webRoot;
        TRemoteConfig config;
        const int debugLevel = zentik.DebugLevel;
        const bool read = LoadFromIniRemote(root, zentik, config);
        zentik.DebugLevel = debugLevel;
        if (!read && !config.Refused.empty())
            return io.Fail(kExitCabinetFailure, ConfigFailureText(config));
        if (!read) {
            std::string names;
            for (const std::string& name : config.Tried)
                names += (names.empty() ? "" : ", ") + name;
            return io.Fail(kExitCabinetFailure,
                           "no configuration under " + Out(root) + ": no answer for " + Out(names));
        }
        // After a successful search the last name tried is the one whose text was taken.
        checked.Name = AsciiLower(config.Tried.back()); // as it is asked for
        checked.Source = root + checked.Name;
        checked.Text = config.Text;
        // Stops before the last name, which is the one taken. Adding on the left avoids size() -
        // 1, which would wrap around for an empty list.
        for (std::size_t i = 0; i + 1 < config.Tried.size(); ++i)
            checked.Passed.emplace_back(AsciiLower(config.Tried[i]), config.Answered[i]);
    } else if (IsAddress(arguments[0])) {
        // The converted text is for display; the request uses the argument's own bytes.
        checked.Name = checked.Source = FromTerminal(arguments[0]);
        if (auto error = Download(arguments[0], zentik, checked.Text))
            return io.Fail(kExitCabinetFailure, "cannot download " + arguments[0] + ": " + *error);
    } else {
        checked.Name = checked.Source = FromTerminal(arguments[0]);
        // No early return: the error becomes a finding below, so that a script gets the usual
        // report and the exit status is 2.
        checked.ReadError = ReadWholeFile(arguments[0], checked.Text);
    }

    std::vector<TConfigFinding> findings;
    if (checked.ReadError)
        findings.push_back({0, TFindingSeverity::Error, "", "", "cannot be read: " + *checked.ReadError});
    else
        findings = CheckRemoteConfigText(checked.Text);

    std::size_t errors = 0;
    // The comparison adds 1 for an error and 0 otherwise; what is left over counts as warnings.
    for (const TConfigFinding& f : findings)
        errors += f.Severity == TFindingSeverity::Error;
    const std::size_t warnings = findings.size() - errors;
    // One error outweighs the warnings: 1 error and 5 warnings give 2, 5 warnings alone give 1.
    const int exit = errors > 0 ? kExitErrors : warnings > 0 ? kExitWarnings : kExitOk;
    if (io.Json)
        PrintJson(checked, findings, errors, warnings, exit, io.Out);
    else
        PrintText(checked, findings, errors, warnings, io.Out);
    return exit;
}

} // namespace zentik::cli
