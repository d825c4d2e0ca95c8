// Waiting for behaviour that takes a while, without betting on how long a
// loaded machine needs for it.
#pragma once

#include <chrono>
#include <functional>

namespace lumisk::test {

// Long enough for a machine busy with other builds; a passing test never
// waits it out.
inline constexpr std::chrono::milliseconds kEventually{20000};

// Re-checks `predicate` until it holds: true as soon as it does, false when
// it still does not after `timeout`.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kEventually);

// Lets work already under way run for `period`, before a check that
// something did NOT happen. A slow machine can only make such a check pass
// wrongly, never fail wrongly; anything a test expects to happen is waited
// for with `eventually`.
void quiet_period(std::chrono::milliseconds period);

}  // namespace lumisk::test
