// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliStatus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>

#include "cli/CliForecast.h"
#include "cli/StatusCache.h"
#include "cli/ZentikCli.h"
#include "core/base/Conversions.h"
#include "core/base/Currency.h"
#include "core/base/StringUtils.h"
#include "core/base/TDateTime.h"
#include "core/platform/TRegistry.h"

namespace zentik::cli {
namespace {

// How long a poll waits for the cabinet before the first look has told the cabinet client's read time-out, and at
// most whatever the provider's configuration sets it to: a bar must not stall for a minute.
constexpr std::int32_t kDefaultWaitMs = 3000;
constexpr std::int32_t kLongestWaitMs = 5000;

std::int32_t WaitFor(const TStatusRecord& record) {
    return record.ReadTimeoutMs > 0 ? std::min(record.ReadTimeoutMs, kLongestWaitMs) : kDefaultWaitMs;
}
constexpr int kDefaultMaxAgeSeconds = 60;

// A login the cabinet refused is not sent again by the next polls (a provider may lock an account after a few
// refusals): the refusal is shown as it stands for an hour, or until the settings file, where a new password is
// stored, changes.
constexpr std::int64_t kRefusalHoldMs = 60 * 60 * 1000;
bool RefusalHolds(const TStatusRecord& r, std::int64_t nowMs) {
    if (r.Pending || r.Result != kExitAccessDenied || r.AttemptMs <= 0 || nowMs < r.AttemptMs ||
        nowMs - r.AttemptMs >= kRefusalHoldMs)
        return false;
    struct stat st {};
    if (::stat(TRegistry::DefaultFileName().c_str(), &st) == 0 &&
        std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000 >= r.AttemptMs)
        return false;
    return true;
}

// The child that looks at the cabinet ends by its own deadline, whatever the cabinet does (a page dripped a byte at
// a time keeps each request alive up to its own deadline): a dozen of the poll's waits, at most a minute. It then
// records that no answer came, and the lock is free for the next poll.
constexpr std::int32_t kLongestLookMs = 60000;
std::int32_t LookDeadline(std::int32_t waitMs) {
    return std::min(12 * waitMs, kLongestLookMs);
}

constexpr const char* kGlyphOn = "●";      // Internet on
constexpr const char* kGlyphOff = "○";     // Internet off
constexpr const char* kGlyphBlocked = "⊘"; // the account is blocked
constexpr const char* kStaleMark = " ?";   // the figures are old: the cabinet cannot be reached now

enum class TStatusFormat { Text, Json, Waybar, I3blocks };

struct TStatusOptions {
    TStatusFormat Format = TStatusFormat::Text;
    std::int64_t MaxAgeMs = kDefaultMaxAgeSeconds * 1000;
};

TStatusOptions ParseStatusOptions(const std::vector<std::string>& arguments, bool json) {
    TStatusOptions options;
    bool formatGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        if (const std::size_t eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (name == "--format" || name == "--max-age") {
            if (i + 1 == arguments.size())
                throw TUsageError{"status: " + name + " needs a value"};
            value = arguments[++i];
        }
        if (name == "--format") {
            formatGiven = true;
            if (value == "text")
                options.Format = TStatusFormat::Text;
            else if (value == "json")
                options.Format = TStatusFormat::Json;
            else if (value == "waybar")
                options.Format = TStatusFormat::Waybar;
            else if (value == "i3blocks")
                options.Format = TStatusFormat::I3blocks;
            else
                throw TUsageError{"status: --format takes text, json, waybar or i3blocks, not '" + value + "'"};
        } else if (name == "--max-age") {
            std::int32_t seconds = -1;
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                !TryStrToInt(value, seconds) || seconds < 0)
                throw TUsageError{"status: --max-age takes a whole number of seconds, not '" + value + "'"};
            options.MaxAgeMs = std::int64_t{seconds} * 1000;
        } else {
            throw TUsageError{"status takes --format text|json|waybar|i3blocks and --max-age SECONDS, not '" +
                              arguments[i] + "'"};
        }
    }
    if (json && !formatGiven)
        options.Format = TStatusFormat::Json;
    return options;
}

// What one poll shows, decided from the cache alone.
struct TStatusView {
    const char* Class = "offline";
    bool Figures = false; // the record's figures are shown
    bool Stale = false;
    std::string Text;      // UTF-8
    std::string ShortText; // UTF-8
    std::string Tooltip;   // UTF-8, lines separated by "\n"
    int Exit = kExitOk;    // for text and json: not 0 when no figures are shown
    std::string Error;     // UTF-8: why there are no figures, or why they are stale
    std::string Forecast;  // UTF-8: how long the money lasts, when the balance history says
    std::int64_t AgeMs = 0;
};

std::string Money(Currency value, const TFormatSettings& fs, int decimals = -1) {
    return Out(FormatCurrency(value, fs, decimals));
}

TDateTime MomentOf(std::int64_t wallMs, std::int64_t nowMs) {
    return TDateTime{Now().Value - static_cast<double>(nowMs - wallMs) / 86400000.0};
}

// The rules, first match wins:
//   offline       no figures: none read yet, or the cabinet refused the login at the latest look ("нет доступа")
//   stale         figures older than the maximum age, and the latest look at the cabinet failed or has not ended
//   blocked       the account is blocked
//   internet-off  Internet access is switched off
//   low           the balance is at or below zero
//   ok            otherwise
TStatusView Decide(const TStatusRecord& r, std::int64_t nowMs, std::int64_t maxAgeMs, std::int32_t waitMs,
                   const TFormatSettings& fs) {
    TStatusView view;
    const bool denied = r.Result == kExitAccessDenied;
    const std::string noAnswer = "Нет связи с кабинетом: нет ответа за " + std::to_string(waitMs) + " мс";
    const std::string failure = r.Result != 0 ? r.Error : r.Pending ? noAnswer : std::string();
    if (denied || r.FetchedMs == 0) {
        view.Text = view.ShortText = denied ? "нет доступа" : "нет связи";
        view.Error = !failure.empty() ? failure : noAnswer;
        view.Exit = denied ? kExitAccessDenied : r.Result != 0 ? r.Result : kExitCabinetFailure;
        view.Tooltip = view.Error;
        return view;
    }
    const TUserReport& u = r.Report;
    view.Figures = true;
    view.AgeMs = std::max<std::int64_t>(0, nowMs - r.FetchedMs);
    view.Stale = (nowMs - r.FetchedMs > maxAgeMs || nowMs < r.FetchedMs) && !failure.empty();
    view.Error = view.Stale ? failure : std::string();
    view.Class = view.Stale             ? "stale"
                 : u.Blocked            ? "blocked"
                 : !u.InternetOn        ? "internet-off"
                 : u.Balance.Value <= 0 ? "low"
                                        : "ok";
    const char* glyph = u.Blocked ? kGlyphBlocked : u.InternetOn ? kGlyphOn : kGlyphOff;
    const char* mark = view.Stale ? kStaleMark : "";
    view.Text = Money(u.Balance, fs) + " " + glyph + mark;
    view.ShortText = Money(u.Balance, fs, 0) + " " + glyph + mark;

    std::string& t = view.Tooltip;
    t = "Абонент: " + Out(u.FullName) + "\n";
    t += "Основной счёт: " + std::to_string(u.BasicAccount) + "\n";
    t += "Баланс: " + Money(u.Balance, fs) + "\n";
    t += "Кредит: " + Money(u.Credit, fs) + "\n";
    t += std::string("Блокировка: ") + (u.Blocked ? "есть" : "нет") + "\n";
    t += std::string(u.InternetOn ? "Интернет включен" : "Интернет выключен") + "\n";
    t += "Счета:";
    if (r.Accounts.empty())
        t += " нет";
    for (const TUserAccount& a : r.Accounts)
        t +=
            "\n  " + std::to_string(a.Account) + "  баланс " + Money(a.Balance, fs) + "  кредит " + Money(a.Credit, fs);
    t += "\nДанные на " + Out(FormatDateTime("c", MomentOf(r.FetchedMs, nowMs), fs));
    // The tray's tooltip ends with the forecast of the balance history that zentik keeps; so does this one.
    // The history has what zentik saw while it ran; the figures just read are its latest reading.
    if (std::optional<std::vector<TBalancePoint>> points = StoredBalancePoints(u.BasicAccount);
        points && !points->empty()) {
        if (points->back().Balance != u.Balance || points->back().Credit != u.Credit)
            points->push_back({MomentOf(r.FetchedMs, nowMs), u.Balance, u.Credit});
        const TForecast f = MakeForecast(*points, Now());
        if (f.Kind == TForecast::TKind::Daily || f.Kind == TForecast::TKind::Monthly)
            view.Forecast = Out(ForecastText(f, fs));
    }
    if (!view.Forecast.empty())
        t += "\n" + view.Forecast;
    if (view.Stale)
        t += "\n" + view.Error;
    return view;
}

// Waybar reads its text and tooltip as Pango markup.
std::string Markup(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

const char* I3blocksColor(std::string_view cls) {
    if (cls == "ok")
        return "#00FF00";
    if (cls == "low")
        return "#FFFF00";
    if (cls == "internet-off")
        return "#FFA500";
    if (cls == "stale")
        return "#808080";
    return "#FF0000"; // blocked, offline
}

void PrintJson(const TStatusView& v, const TStatusRecord& r, std::int64_t nowMs, std::ostream& out) {
    out << "{\"class\":" << JsonUtf8(v.Class) << ",\"text\":" << JsonUtf8(v.Text)
        << ",\"tooltip\":" << JsonUtf8(v.Tooltip) << ",\"stale\":" << JsonBool(v.Stale);
    if (!v.Figures) {
        out << ",\"fetched\":null,\"age\":null,\"balance\":null,\"credit\":null,\"blocked\":null,"
               "\"internetOn\":null";
    } else {
        const TUserReport& u = r.Report;
        out << ",\"fetched\":" << JsonMoment(MomentOf(r.FetchedMs, nowMs)) << ",\"age\":" << v.AgeMs / 1000
            << ",\"balance\":" << CurrToInvariantStr(u.Balance) << ",\"credit\":" << CurrToInvariantStr(u.Credit)
            << ",\"blocked\":" << JsonBool(u.Blocked) << ",\"internetOn\":" << JsonBool(u.InternetOn)
            << ",\"fullName\":" << JsonString(u.FullName) << ",\"basicAccount\":" << u.BasicAccount
            << ",\"accounts\":[";
        for (std::size_t i = 0; i < r.Accounts.size(); ++i)
            out << (i ? "," : "") << "{\"account\":" << r.Accounts[i].Account
                << ",\"balance\":" << CurrToInvariantStr(r.Accounts[i].Balance)
                << ",\"credit\":" << CurrToInvariantStr(r.Accounts[i].Credit) << "}";
        out << "]";
    }
    out << ",\"forecast\":" << (v.Forecast.empty() ? std::string("null") : JsonUtf8(v.Forecast));
    out << ",\"error\":" << (v.Error.empty() ? std::string("null") : JsonUtf8(v.Error)) << "}\n";
}

// Shows the view. Text and json end with the failure's exit status when no figures are shown; the bars' formats
// always end with 0, as waybar hides a module whose command fails and i3blocks paints it as broken: the bar shows
// "нет связи" or "нет доступа" instead, and the reason goes to stderr.
int Answer(const TStatusView& v, const TStatusRecord& r, std::int64_t nowMs, TStatusFormat format, const TCliIo& io) {
    std::ostream& out = io.Out;
    switch (format) {
    case TStatusFormat::Text:
        out << v.Text << "\n";
        break;
    case TStatusFormat::Json:
        PrintJson(v, r, nowMs, out);
        break;
    case TStatusFormat::Waybar:
        out << "{\"text\":" << JsonUtf8(Markup(v.Text)) << ",\"tooltip\":" << JsonUtf8(Markup(v.Tooltip))
            << ",\"class\":" << JsonUtf8(v.Class) << "}\n";
        break;
    case TStatusFormat::I3blocks:
        out << v.Text << "\n" << v.ShortText << "\n" << I3blocksColor(v.Class) << "\n";
        break;
    }
    out.flush();
    if (v.Figures)
        return kExitOk;
    if (format == TStatusFormat::Waybar || format == TStatusFormat::I3blocks) {
        io.Warn(v.Error);
        return kExitOk;
    }
    return io.Fail(v.Exit, v.Error);
}

// The record after a look at the cabinet that began with `marked`.
TStatusRecord AfterFetch(TStatusRecord record, const TStatusFetch& fetch) {
    record.Pending = false;
    if (fetch.ReadTimeoutMs > 0)
        record.ReadTimeoutMs = fetch.ReadTimeoutMs;
    if (fetch.Ok) {
        record.Result = kExitOk;
        record.Error.clear();
        record.FetchedMs = WallClockMs();
        record.Report = fetch.Report;
        record.Accounts = fetch.Accounts;
    } else {
        record.Result = fetch.Exit != kExitOk ? fetch.Exit : kExitCabinetFailure;
        record.Error = fetch.Error.empty() ? "Нет связи с кабинетом" : fetch.Error;
    }
    return record;
}

TStatusFetch SafeFetch(const std::function<TStatusFetch()>& fetch) {
    try {
        return fetch();
    } catch (const std::exception& e) {
        TStatusFetch failed;
        failed.Exit = kExitCabinetFailure;
        failed.Error = "Кабинет прислал страницу, которую не удалось прочитать: " + Out(e.what());
        return failed;
    }
}

// The look at the cabinet, given up at `limitMs`: it runs on a thread of its own, and one that has not returned by
// then is left behind, as the child that called this ends at once.
TStatusFetch BoundedFetch(const std::function<TStatusFetch()>& fetch, std::int32_t limitMs) {
    auto task = std::make_shared<std::packaged_task<TStatusFetch()>>([fetch] { return SafeFetch(fetch); });
    std::future<TStatusFetch> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready)
        return result.get();
    TStatusFetch late;
    late.Exit = kExitCabinetFailure;
    late.Error = "Нет связи с кабинетом: нет ответа за " + std::to_string((limitMs + 999) / 1000) + " с";
    return late;
}

// Out of the bar's session and off its output, so that the bar neither waits for the child nor ends it; every other
// descriptor closed but `keep`.
void DetachChild(std::initializer_list<int> keep) {
    ::setsid();
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end())
            ::close(fd);
}

// The child that asks the cabinet; it keeps the lock (inherited) until the cache holds the answer, or that none came
// by its deadline.
[[noreturn]] void RunFetchChild(const TStatusCache& cache, const TStatusRecord& marked, int lockFd, int doneFd,
                                std::int32_t waitMs, const std::function<TStatusFetch()>& fetch) {
    DetachChild({lockFd, doneFd});
    (void)cache.Write(AfterFetch(marked, BoundedFetch(fetch, LookDeadline(waitMs))));
    ::_exit(0);
}

// Without a cache the poll's own child looks and hands the record back through `outFd`; nothing outlives the wait.
[[noreturn]] void RunPipeChild(const TStatusRecord& marked, int outFd, std::int32_t waitMs,
                               const std::function<TStatusFetch()>& fetch) {
    DetachChild({outFd});
    const std::string text = SerializeStatus(AfterFetch(marked, BoundedFetch(fetch, waitMs)));
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(outFd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

// A poll with nowhere to keep figures: a child looks, and the poll takes its record if it comes within `waitMs`.
TStatusRecord LookWithoutCache(const TStatusRecord& marked, std::int32_t waitMs,
                               const std::function<TStatusFetch()>& fetch) {
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        return AfterFetch(marked, SafeFetch(fetch)); // no child to be had: the poll looks itself
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        RunPipeChild(marked, out[1], waitMs, fetch);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return AfterFetch(marked, SafeFetch(fetch));
    }
    std::string text;
    const std::int64_t deadline = SteadyClockMs() + waitMs;
    for (;;) {
        const std::int64_t left = deadline - SteadyClockMs();
        if (left <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the whole record is in, or the child ended without one
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL); // an answer after the wait has nobody to read it
    int status = 0;
    (void)::waitpid(child, &status, 0);
    TStatusRecord record;
    if (!text.empty() && ParseStatus(text, record))
        return record;
    return marked; // still pending: "no answer within the wait"
}

// Waits until the child has ended or `waitMs` has passed.
void WaitForChild(pid_t child, int doneFd, std::int32_t waitMs) {
    const std::int64_t deadline = SteadyClockMs() + waitMs;
    for (;;) {
        const std::int64_t left = deadline - SteadyClockMs();
        if (left <= 0)
            break;
        pollfd p{doneFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0) {
            char byte;
            if (::read(doneFd, &byte, 1) <= 0) // the end of the pipe: the child has ended
                break;
        }
        if (ready == 0)
            break;
    }
    int status = 0;
    (void)::waitpid(child, &status, WNOHANG);
}

} // namespace

int RunStatus(const std::vector<std::string>& arguments, const std::string& owner, const TCliIo& io,
              const TFormatSettings& fs, const std::function<TStatusFetch()>& fetch) {
    const TStatusOptions options = ParseStatusOptions(arguments, io.Json);

    const std::string folder = StatusCacheFolder();
    if (folder.empty()) {
        // Nowhere to keep figures of the user's alone: every poll asks the cabinet itself.
        io.Warn("no private folder for the status cache: set XDG_RUNTIME_DIR or XDG_CACHE_HOME");
        TStatusRecord attempt;
        attempt.AttemptMs = WallClockMs();
        attempt.Pending = true;
        io.Out.flush();
        io.Err.flush();
        const TStatusRecord record = LookWithoutCache(attempt, kDefaultWaitMs, fetch);
        const std::int64_t now = WallClockMs();
        return Answer(Decide(record, now, options.MaxAgeMs, kDefaultWaitMs, fs), record, now, options.Format, io);
    }

    TStatusCache cache(folder, owner);
    TStatusRecord record;
    const bool known = cache.Read(record);
    std::int32_t waitMs = known ? WaitFor(record) : kDefaultWaitMs;
    auto recent = [&options](const TStatusRecord& r, std::int64_t now) {
        return r.AttemptMs > 0 && now >= r.AttemptMs && now - r.AttemptMs < options.MaxAgeMs;
    };
    auto answer = [&](const TStatusRecord& r) {
        const std::int64_t now = WallClockMs();
        return Answer(Decide(r, now, options.MaxAgeMs, waitMs, fs), r, now, options.Format, io);
    };
    auto reread = [&]() {
        TStatusRecord fresh;
        if (cache.Read(fresh))
            record = fresh;
        return answer(record);
    };

    std::int64_t now = WallClockMs();
    if (known && RefusalHolds(record, now))
        return answer(record);
    if (known && recent(record, now)) {
        if (!record.Pending)
            return answer(record);
        // Another poll is asking the cabinet: its answer is worth waiting for as long as that poll itself waits.
        const std::int64_t left = std::clamp<std::int64_t>(record.AttemptMs + waitMs - now, 0, waitMs);
        cache.WaitForOthers(SteadyClockMs() + left);
        return reread();
    }
    if (!cache.TryLock()) {
        cache.WaitForOthers(SteadyClockMs() + waitMs);
        return reread();
    }
    // The lock is ours: a poll that held it just before may have refreshed the cache meanwhile.
    if (cache.Read(record)) {
        waitMs = WaitFor(record);
        if ((recent(record, WallClockMs()) && !record.Pending) || RefusalHolds(record, WallClockMs()))
            return answer(record);
    } else {
        record = TStatusRecord{};
    }
    record.AttemptMs = WallClockMs();
    record.Pending = true;
    if (!cache.Write(record)) {
        io.Warn("the status cache " + cache.Path() + " cannot be written");
        io.Out.flush();
        io.Err.flush();
        return answer(LookWithoutCache(record, waitMs, fetch));
    }

    io.Out.flush();
    io.Err.flush();
    std::fflush(nullptr);
    int done[2] = {-1, -1};
    pid_t child = -1;
    if (::pipe2(done, O_CLOEXEC) == 0) {
        child = ::fork();
        if (child == 0) {
            ::close(done[0]);
            RunFetchChild(cache, record, cache.LockDescriptor(), done[1], waitMs, fetch);
        }
        ::close(done[1]);
        if (child < 0)
            ::close(done[0]);
    }
    if (child < 0) {
        // No child to be had: this poll asks the cabinet itself, holding the lock.
        const TStatusRecord after = AfterFetch(record, SafeFetch(fetch));
        (void)cache.Write(after);
        return answer(after);
    }
    cache.CloseLock(); // the child holds it on until it has written the cache
    WaitForChild(child, done[0], waitMs);
    ::close(done[0]);
    return reread();
}

} // namespace zentik::cli
