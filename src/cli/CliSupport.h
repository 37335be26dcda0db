// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/base/TDateTime.h"

// What the commands of zentik-cli share: argument and terminal text, secrets, JSON.
namespace zentik::cli {

// Bad usage: the message goes to stderr with exit status 64, before any request.
struct TUsageError {
    std::string Message;
};

// Arguments arrive as UTF-8; text that is not UTF-8 is taken as Windows-1251 already.
std::string FromTerminal(const std::string& text);
// Windows-1251 text for the terminal.
std::string Out(std::string_view win1251);
// A secret from the environment variable, or asked for on the terminal without echo; never from an argument.
// Throws TUsageError when neither is there.
std::string Secret(const char* variable, const char* prompt);

std::string JsonString(std::string_view win1251);
std::string JsonUtf8(std::string_view utf8);
const char* JsonBool(bool value);
// A moment as "yyyy-mm-ddThh:nn:ss", a day as "yyyy-mm-dd", quoted.
std::string JsonMoment(TDateTime moment);
std::string JsonDay(TDateTime day);

// Where a command's results and failures go. Failures and notes are one line each on stderr: text for a person, or
// with --json one JSON object, so that a script reads them as it reads the results.
struct TCliIo {
    bool Json = false;
    std::ostream& Out;
    std::ostream& Err;

    // "zentik-cli: MESSAGE", or {"error":"MESSAGE","exit":EXIT}; returns `exit`. The message is UTF-8.
    int Fail(int exit, std::string_view message) const;
    // A note that does not end the command: "zentik-cli: MESSAGE", or {"warning":"MESSAGE"}.
    void Warn(std::string_view message) const;
};

} // namespace zentik::cli
