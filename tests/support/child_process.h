// What the test fakes that run a program of their own (Xvfb, the driver, a
// sound server) share: the child's environment and waiting for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumisk::test {

// The test process's environment with `changes` applied (a value sets the
// variable, nullopt removes it), as "NAME=value" entries for execve.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

// Waits for `pid` for at most `timeout`; true once it was waited for.
bool reap(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace lumisk::test
