// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/TickCount.h"

#include <time.h>

#include <chrono>
#include <utility>

namespace zentik {
namespace {

// Gives tick and clock readings. GetTickCount asks a replaceable source shared by the whole
// process first, and TScopedTickSource swaps that source in and puts the old one back. Being a
// function-local static, it is built on first use, whatever the order of static initialisation.
std::function<std::uint32_t()>& Source() {
    static std::function<std::uint32_t()> source;
    return source;
}

} // namespace

std::uint32_t GetTickCount() {
    if (auto& source = Source())
        return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits; a difference across the wrap still holds: 5 - 4294967290 gives 11.
    return static_cast<std::uint32_t>(ms);
}

std::int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TScopedTickSource::TScopedTickSource(std::function<std::uint32_t()> source)
    : FPrevious(std::exchange(Source(), std::move(source))) {}

TScopedTickSource::~TScopedTickSource() {
    // Nested replacements must end in reverse order, since each restores what it found.
    Source() = std::move(FPrevious);
}

} // namespace zentik
