// Tells the work a graph processor started that the processor was stopped.
// The processor fires its signal once, in `stop`; executions check it before
// they run or hand on, and waits made through `sleep_unless_stopped` end at
// once. A node's background task (a delay) holds the processor through its
// context, so a wait that never ended would keep a stopped processor alive.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace lumisk {

class StopSignal {
 public:
  // Fires the signal: runs every waiting callback once; later calls do nothing.
  void fire();
  bool fired() const { return m_fired.load(std::memory_order_acquire); }

  // Registers `on_stop`, to be run (on the firing thread, without any lock
  // held) when the signal fires; none, and `on_stop` is dropped, when it
  // already has. A callback must not block.
  std::optional<std::uint64_t> subscribe(std::function<void()> on_stop);
  void unsubscribe(std::uint64_t id);

 private:
  std::atomic<bool> m_fired{false};
  std::mutex m_mutex;
  std::uint64_t m_next_id = 0;
  std::map<std::uint64_t, std::function<void()>> m_waiting;
};

// Sleeps `delay_ms` milliseconds on the runtime, unless `stop` fires first
// (null: nothing stops the sleep). A delay past what the steady clock can
// hold waits until the clock's end. True when the whole delay passed, false
// when the sleep was cut short by the signal.
boost::asio::awaitable<bool> sleep_unless_stopped(std::shared_ptr<StopSignal> stop, std::uint64_t delay_ms);

}  // namespace lumisk
