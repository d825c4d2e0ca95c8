#include "support/eventually.h"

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

}  // namespace lumisk::test
