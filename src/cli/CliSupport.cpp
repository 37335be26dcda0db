// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliSupport.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/base/Win1251.h"

namespace zentik::cli {

std::string FromTerminal(const std::string& text) {
    bool ok = true;
    std::string converted = Utf8ToWin1251(text, &ok);
    return ok ? converted : text;
}

std::string Out(std::string_view win1251) {
    return Win1251ToUtf8(win1251);
}

std::string Secret(const char* variable, const char* prompt) {
    // A variable that is set but empty counts as not set, so the terminal is asked.
    if (const char* env = std::getenv(variable); env && *env)
        return env;
    // Opens the terminal itself, not stdin, so the prompt works while stdin or stdout is
    // redirected. Without a controlling terminal the open fails, and the usage error names the
    // variable to set.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        throw TUsageError{std::string("no terminal to ask on: set ") + variable};
    termios saved{};
    const bool isTerminal = tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before this point, so stray keys do not become part of
        // the secret.
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt, std::strlen(prompt));
    std::string line;
    char c = 0;
    // End of input or a read error ends the line too, with whatever has been read so far.
    while (::read(tty, &c, 1) == 1 && c != '\n')
        line += c;
    if (isTerminal)
        tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string JsonString(std::string_view win1251) {
    return JsonUtf8(Win1251ToUtf8(win1251));
}

std::string JsonUtf8(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        // Unsigned, because with a signed char the bytes of non-ASCII UTF-8 letters would be
        // negative, pass the test below 0x20 and be escaped as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

namespace {

const TFormatSettings& IsoForm() {
    static const TFormatSettings iso = [] {
        TFormatSettings f;
        f.DateSeparator = '-';
        f.TimeSeparator = ':';
        return f;
    }();
    return iso;
}

} // namespace

std::string JsonMoment(TDateTime moment) {
    // Each "/" in the pattern comes out as the date separator of IsoForm, a dash, and the quoted T
    // is literal.
    return "\"" + FormatDateTime("yyyy/mm/dd'T'hh:nn:ss", moment, IsoForm()) + "\"";
}

std::string JsonDay(TDateTime day) {
    return "\"" + FormatDateTime("yyyy/mm/dd", day, IsoForm()) + "\"";
}

int TCliIo::Fail(int exit, std::string_view message) const {
    if (Json)
        Err << "{\"error\":" << JsonUtf8(message) << ",\"exit\":" << exit << "}\n";
    else
        Err << "zentik-cli: " << message << "\n";
    return exit;
}

void TCliIo::Warn(std::string_view message) const {
    if (Json)
        Err << "{\"warning\":" << JsonUtf8(message) << "}\n";
    else
        Err << "zentik-cli: " << message << "\n";
}

} // namespace zentik::cli
