// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/TAutorun.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base/AtomicFile.h"
#include "core/base/StringUtils.h"
#include "core/base/UserFolders.h"

namespace zentik {

namespace {

// ExecutablePath compares a whole trimmed line with this, while Write spells the header out in its
// own text, so the two must stay the same.
constexpr std::string_view kGroup = "[Desktop Entry]";
// Characters that force a quoted Exec argument; of them only these four are escaped inside the quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\\\"`$";
// Tested before each read rather than after, so the text may pass it by up to one buffer less a
// byte; a longer file is cut there, not refused.
constexpr std::size_t kMaxEntrySize = 64 * 1024;

// The Exec value for one program path: quoted when needed, "%" doubled so it is no field code, and finally the
// string-value escapes that every desktop entry value gets (so a backslash in quotes ends up as four).
std::string ExecValue(std::string_view path) {
    // Two layers are applied in turn: argument quoting here, string-value escapes below. The path
    // /opt/50% $x first becomes "/opt/50%% \$x" with its quotes, then "/opt/50%% \\$x" in the
    // file. ExecutablePath peels them off in the opposite order, so a change to either layer needs
    // its counterpart changed too.
    std::string argument;
    bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    if (quote)
        argument += '"';
    for (char c : path) {
        if (quote && kEscapedInQuotes.find(c) != std::string_view::npos)
            argument += '\\';
        argument += c;
        if (c == '%')
            argument += '%';
    }
    if (quote)
        argument += '"';
    // Runs over the finished argument so that the backslashes added by the quoting are doubled as
    // well. A newline in the path turns into a backslash and an n, which keeps the Exec entry on
    // one line.
    std::string value;
    for (char c : argument) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

// Undoes the string-value escapes; an unknown escape is kept as it stands.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept; the test also keeps
        // the ++i below inside the value.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// The first argument of an unescaped Exec value with the quoting undone and "%%" turned back into "%".
std::string FirstArgument(std::string_view exec) {
    std::size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
        ++i;
    std::string argument;
    // Quoting is recognised only when the quote opens the argument; in the other branch quotes and
    // backslashes are copied as they are.
    if (i < exec.size() && exec[i] == '"') {
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            char c = exec[i];
            if (c == '"') {
                closed = true;
                break;
            }
            // Undoes ExecValue's escaping of the same four characters; a backslash before any
            // other character stays in the argument.
            if (c == '\\' && i + 1 < exec.size() && kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos)
                c = exec[++i];
            argument += c;
        }
        // An unclosed quote gives no argument at all rather than a guess at where the path ends.
        if (!closed)
            return {};
    } else {
        for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n'; ++i)
            argument += exec[i];
    }
    return ReplaceAll(argument, "%%", "%");
}

// A file that cannot be opened reads as empty text, and a read error ends the text at what has
// arrived so far.
std::string ReadEntry(const std::string& path) {
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return {};
    std::string text;
    std::array<char, 4096> buffer{};
    while (text.size() < kMaxEntrySize) {
        ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

// Without a configuration folder the name stays empty, and every operation then fails or answers
// that there is no entry.
TAutorun::TAutorun() {
    std::string configHome = ConfigHome();
    if (!configHome.empty())
        FFileName = configHome + "/autostart/Zentik.desktop";
}

TAutorun::TAutorun(std::string desktopFile) : FFileName(std::move(desktopFile)) {}

// Looks at the name itself without following a link, so a dangling link counts as an entry; Delete
// likewise removes the link, not its target.
bool TAutorun::Exists() const {
    struct stat info {};
    return !FFileName.empty() && ::lstat(FFileName.c_str(), &info) == 0;
}

// Whether the program exists is not checked. A path holding a NUL is refused because no file name
// can contain one.
bool TAutorun::Write(const std::string& executablePath) {
    if (FFileName.empty() || executablePath.empty() || executablePath.find('\0') != std::string::npos)
        return false;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Zentik\n"
                       "Comment=Account balance and services of your Internet subscription\n"
                       "Exec=" +
                       ExecValue(executablePath) +
                       "\n"
                       "X-GNOME-Autostart-enabled=true\n"
                       "Terminal=false\n";
    // A temporary file renamed over the entry: the session never starts from half a file.
    return WriteFileAtomically(FFileName, text, nullptr, 0644);
}

bool TAutorun::Delete() {
    if (FFileName.empty())
        return false;
    // An entry already gone counts as deleted, so a second call succeeds too.
    return ::unlink(FFileName.c_str()) == 0 || errno == ENOENT;
}

// Returns the program of the first Exec key in the main group, and empty when there is none. Keys
// in other groups, such as those of desktop actions, are passed over.
std::string TAutorun::ExecutablePath() const {
    if (FFileName.empty())
        return {};
    std::string text = ReadEntry(FFileName);
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        // Moved on before any of the continues below, so that skipped lines cannot stall the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view trimmed = TrimView(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        if (trimmed.front() == '[') {
            inGroup = trimmed == kGroup;
            continue;
        }
        // The whole key must match, so TryExec is not taken for Exec.
        std::size_t eq = line.find('=');
        if (!inGroup || eq == std::string_view::npos || TrimView(line.substr(0, eq)) != "Exec")
            continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // String-value escapes come off before the quoting: \\$ becomes \$, and then $. The search
        // ends here even when the argument turns out empty.
        return FirstArgument(UnescapeValue(value));
    }
    return {};
}

// Empty when the link cannot be read; ExecutableFolder then answers ".", which IsPortableFolder
// turns down as relative.
std::string RunningExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts a long target without an error and adds no terminating NUL. A result that
        // fills the buffer may therefore be cut, and is read again with twice the room (4096, then
        // 8192).
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            // After an upgrade replaced the program the link reads "<path> (deleted)"; the new file is the one
            // the next session should start.
            constexpr std::string_view kDeleted = " (deleted)";
            if (path.ends_with(kDeleted)) {
                std::string original = path.substr(0, path.size() - kDeleted.size());
                // With no executable file under the shortened name, the link's text is returned
                // with its suffix.
                if (::access(original.c_str(), X_OK) == 0)
                    return original;
            }
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace zentik
