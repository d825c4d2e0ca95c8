// Waiting for behaviour that takes a while, without betting on how long a
// loaded machine needs for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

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

// The system call that this process's thread named `name` sits in now (its
// number, as /proc shows it); none when no thread has that name or /proc
// does not tell. A thread in futex waits for a lock (or a condition).
std::optional<long> thread_syscall(std::string_view name);

}  // namespace lumisk::test
