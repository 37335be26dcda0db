#pragma once

#include <string>
#include <string_view>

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
const char* JsonBool(bool value);

} // namespace zentik::cli
