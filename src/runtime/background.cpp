#include "runtime/background.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace lumisk {

namespace asio = boost::asio;

// One coroutine's wait: its timer and whether the run's end came before the
// wait began. The lock makes the wake (any thread) and the wait's start (the
// coroutine's thread) one after the other; the timer is touched under it only.
struct TimerWait {
  explicit TimerWait(const asio::any_io_executor& executor) : timer(executor) {}
  std::mutex mutex;
  asio::steady_timer timer;
  bool woken = false;

  void wake() {
    std::lock_guard lock(mutex);
    woken = true;
    timer.cancel();
  }
};

struct RunGate::Core {
  std::mutex mutex;
  std::condition_variable ended;  // the run's end, for the threads' waits
  bool running = false;
  std::uint64_t current = 0;  // the run that may go on while `running`
  // The coroutines' waits of the current run, woken by its end; a wait
  // removes itself when it ends, under the lock, so none is woken after.
  std::uint64_t next_wait = 0;
  std::map<std::uint64_t, TimerWait*> waits;

  bool active(std::uint64_t run) const { return running && current == run; }

  // Under the lock.
  void end_run() {
    running = false;
    for (const auto& [key, wait] : waits) wait->wake();
    waits.clear();
    ended.notify_all();
  }
};

namespace {

// Takes the wait out of its run's list when it ends, however the coroutine
// ends (a frame destroyed with its executor included).
class WaitEntry {
 public:
  WaitEntry(RunGate::Core& core, std::uint64_t key) : m_core(&core), m_key(key) {}
  ~WaitEntry() {
    std::lock_guard lock(m_core->mutex);
    m_core->waits.erase(m_key);
  }
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;

 private:
  RunGate::Core* m_core;
  std::uint64_t m_key;
};

}  // namespace

bool RunGate::Run::active() const {
  std::lock_guard lock(m_core->mutex);
  return m_core->active(m_number);
}

bool RunGate::Run::wait_until(SteadyClock::time_point at) const {
  std::unique_lock lock(m_core->mutex);
  m_core->ended.wait_until(lock, at, [&] { return !m_core->active(m_number); });
  return m_core->active(m_number);
}

asio::awaitable<bool> RunGate::Run::async_wait_until(SteadyClock::time_point at) const {
  // A tick already due goes on without a round trip through the executor.
  if (at <= SteadyClock::now()) co_return active();
  TimerWait wait(co_await asio::this_coro::executor);
  wait.timer.expires_at(at);
  std::uint64_t key = 0;
  {
    std::lock_guard lock(m_core->mutex);
    if (!m_core->active(m_number)) co_return false;
    key = m_core->next_wait++;
    m_core->waits.emplace(key, &wait);
  }
  const WaitEntry entry(*m_core, key);
  const auto token = asio::as_tuple(asio::use_awaitable);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&wait](auto handler) {
        std::lock_guard lock(wait.mutex);
        // Ended between the look above and here: the wait completes at once.
        if (wait.woken) wait.timer.expires_at(SteadyClock::time_point::min());
        wait.timer.async_wait(std::move(handler));
      },
      token);
  co_return active();
}

void RunGate::Run::give_up() const {
  std::lock_guard lock(m_core->mutex);
  if (m_core->active(m_number)) m_core->end_run();
}

RunGate::RunGate() : m_core(std::make_shared<Core>()) {}

std::optional<RunGate::Run> RunGate::begin() const {
  std::lock_guard lock(m_core->mutex);
  if (m_core->running) return std::nullopt;
  m_core->running = true;
  return Run(m_core, ++m_core->current);
}

void RunGate::stop() const {
  std::lock_guard lock(m_core->mutex);
  if (m_core->running) m_core->end_run();
}

bool RunGate::is_running() const {
  std::lock_guard lock(m_core->mutex);
  return m_core->running;
}

TickSchedule::TickSchedule(SteadyClock::duration period, CatchUp rule)
    : m_period(std::max<SteadyClock::duration>(period, std::chrono::milliseconds(1))),
      m_rule(rule),
      m_start(SteadyClock::now()),
      m_next(m_start) {}

void TickSchedule::set_period(SteadyClock::duration period) {
  m_period = std::max<SteadyClock::duration>(period, std::chrono::milliseconds(1));
}

SteadyClock::time_point TickSchedule::next() {
  if (m_ticks++ == 0) return m_start;
  const auto now = SteadyClock::now();
  switch (m_rule) {
    case CatchUp::Burst:
      m_next = m_start + m_period * (m_ticks - 1);
      break;
    case CatchUp::Skip:
      m_next += m_period;
      // A whole period after the late pass: never two passes back to back.
      if (m_next < now) m_next = now + m_period;
      break;
    case CatchUp::Pause:
      m_next = now + m_period;
      break;
  }
  return m_next;
}

}  // namespace lumisk
