// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

namespace zentik {

// Milliseconds since an arbitrary start, 32 bits wide: it wraps after about 49.7 days, so ages are taken as
// unsigned differences.
std::uint32_t GetTickCount();

// Milliseconds since 1970 by the wall clock (comparable between processes), and by the steady clock, which stands
// still while the machine sleeps; the two apart by more than they were tell of a sleep or a clock set.
std::int64_t WallClockMs();
std::int64_t SteadyClockMs();

// Replaces the tick source for the lifetime of the object (tests); the previous source comes back after.
class TScopedTickSource {
public:
    explicit TScopedTickSource(std::function<std::uint32_t()> source);
    ~TScopedTickSource();
    TScopedTickSource(const TScopedTickSource&) = delete;
    TScopedTickSource& operator=(const TScopedTickSource&) = delete;

private:
    std::function<std::uint32_t()> FPrevious;
};

} // namespace zentik
