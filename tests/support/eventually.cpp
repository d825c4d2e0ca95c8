#include "support/eventually.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumisk::test {

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void quiet_period(std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }

std::optional<long> thread_syscall(std::string_view name) {
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream call(task.path() / "syscall");
    long number = 0;
    if (call >> number) return number;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lumisk::test
