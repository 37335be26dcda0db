// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/cabinet/LinkState.h"

#include <algorithm>
#include <cmath>

#include "core/base/Win1251.h"

namespace zentik {

namespace {

// Turns a connection fault into wording for the subscriber or the log, tells whether the fault is
// worth retrying by itself, spaces the retries, and judges and dates figures already read. Nothing
// is stored between calls: the attempt number, both clocks' readings and the jitter come in as
// arguments, so equal inputs give equal results. The caller counts the attempts and draws the
// jitter.
constexpr std::int64_t kFirstRetryMs = 5000;
// However long a fault lasted, the figures are fresh within half a minute of its end, jitter included: a retry costs
// the provider one small request.
constexpr std::int64_t kLongestRetryMs = 27000;
// TDateTime counts in days, so a difference of two values times this is in milliseconds.
constexpr double kMsPerDay = 86400000.0;

} // namespace

std::string LinkFaultText(TLinkFault fault) {
    switch (fault) {
    case TLinkFault::None:
        return {};
    case TLinkFault::NoConfiguration:
        return Utf8ToWin1251("Нет связи с сервером: настройки провайдера не получены");
    case TLinkFault::NoNetwork:
        return Utf8ToWin1251("Отсутствует связь с сервером");
    case TLinkFault::Unavailable:
        return Utf8ToWin1251("Сервер провайдера не отвечает");
    case TLinkFault::Portal:
        return Utf8ToWin1251("Сеть требует входа в систему (портал)");
    case TLinkFault::Refused:
        return Utf8ToWin1251("Доступ запрещен: неверный логин или пароль");
    }
    // Reached only by a value outside the cases above, which then reads like None: empty.
    return {};
}

std::string LinkFaultShortText(TLinkFault fault) {
    switch (fault) {
    case TLinkFault::None:
        return {};
    case TLinkFault::NoConfiguration:
        return Utf8ToWin1251("Настройки провайдера не получены");
    case TLinkFault::NoNetwork:
        return Utf8ToWin1251("Отсутствует связь с сервером");
    case TLinkFault::Unavailable:
        return Utf8ToWin1251("Сервер провайдера не отвечает");
    case TLinkFault::Portal:
        return Utf8ToWin1251("Сеть требует входа (портал)");
    case TLinkFault::Refused:
        return Utf8ToWin1251("Доступ запрещен");
    }
    return {};
}

std::string LinkFaultLogText(TLinkFault fault) {
    switch (fault) {
    case TLinkFault::None:
        return "connected";
    case TLinkFault::NoConfiguration:
        return "the provider's configuration could not be read";
    case TLinkFault::NoNetwork:
        return "no network: no server reached";
    case TLinkFault::Unavailable:
        return "the provider's server does not answer as it should";
    case TLinkFault::Portal:
        return "the network wants a sign-in: the answers are not the cabinet's";
    case TLinkFault::Refused:
        return "the cabinet refuses the login and password";
    }
    return {};
}

// Written as exclusions, so a fault added to the enumeration counts as passing until it is named
// here.
bool LinkFaultPasses(TLinkFault fault) {
    return fault != TLinkFault::None && fault != TLinkFault::Refused;
}

bool FiguresCurrent(TDateTime read, TDateTime now, std::int64_t monotonicAgeMs, std::int64_t refreshMs) {
    const double wallAgeMs = (now.Value - read.Value) * kMsPerDay;
    // A suspend passes on the wall clock only; a clock set back, on the monotonic one only: the longer one counts.
    const double age = std::max(wallAgeMs, static_cast<double>(monotonicAgeMs));
    // The bound is strict: with a refresh of 60000 ms, figures aged 119999 ms are current and
    // those aged 120000 ms are not.
    return age < 2.0 * static_cast<double>(refreshMs);
}

std::string FiguresTimeText(TDateTime read, TDateTime now, const TFormatSettings& fs, bool withTime) {
    // The whole part of the value is the calendar day, so a reading from 23:59 seen at 00:01
    // already gets its date.
    if (std::floor(read.Value) == std::floor(now.Value))
        return FormatDateTime("hh:nn", read, fs);
    const std::string day = FormatDateTime(fs.DateOrder == TDateOrder::MDY ? "mm/dd" : "dd/mm", read, fs);
    return withTime ? day + " " + FormatDateTime("hh:nn", read, fs) : day;
}

std::int64_t RetryDelayMs(int attempt, std::int64_t refreshMs, double jitter) {
    std::int64_t delay = kFirstRetryMs;
    // Stopping at the refresh interval also keeps a high attempt number from doubling on and on.
    // With 60000 ms the waits run 5000, 10000, 20000, then 40000, which the next line cuts to
    // 27000.
    for (int i = 0; i < attempt && delay < refreshMs; ++i)
        delay *= 2;
    delay = std::min(delay, kLongestRetryMs);
    if (refreshMs > 0)
        delay = std::min(delay, refreshMs); // never later than the tick itself
    jitter = std::clamp(jitter, -1.0, 1.0);
    // A tenth of 27000 is 2700, so the longest wait is 29700 ms. The floor of one second matters
    // when a very short refresh interval has pulled the delay below it.
    return std::max<std::int64_t>(1000, delay + std::llround(static_cast<double>(delay) * jitter / 10.0));
}

} // namespace zentik
