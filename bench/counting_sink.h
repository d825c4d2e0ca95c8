// An event sink for the benchmarks: counts one event name instead of
// delivering it, and wakes the poster once the awaited count is reached (no
// spinning: the cost under callgrind is the engine's alone).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"

namespace lumisk::benchmarks {

class CountingSink : public EventSink {
 public:
  explicit CountingSink(std::string counted) : m_counted(std::move(counted)) {}

  std::expected<void, std::string> deliver(std::string_view event, std::string) override {
    if (event != m_counted) return {};
    if (m_seen.fetch_add(1, std::memory_order_acq_rel) + 1 == m_target.load(std::memory_order_acquire)) {
      std::lock_guard lock(m_mutex);
      m_reached.notify_all();
    }
    return {};
  }
  // Runs `post` and waits until `count` more events have been counted.
  void wait_for_more(std::uint64_t count, const std::function<void()>& post) {
    const std::uint64_t target = m_seen.load() + count;
    m_target.store(target);
    post();
    std::unique_lock lock(m_mutex);
    m_reached.wait(lock, [&] { return m_seen.load() >= target; });
  }

 private:
  const std::string m_counted;
  std::atomic<std::uint64_t> m_seen{0};
  std::atomic<std::uint64_t> m_target{0};
  std::mutex m_mutex;
  std::condition_variable m_reached;
};

}  // namespace lumisk::benchmarks
