// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace zentik {

// A number or date text that does not read. Record readers either catch it and log, or let it reach the caller;
// the front end's application-wide handler logs whatever escapes a handler.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zentik
