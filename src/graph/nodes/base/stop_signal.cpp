#include "graph/nodes/base/stop_signal.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/runtime.h"

namespace lumisk {
namespace {

using Strand = asio::strand<asio::any_io_executor>;

// The timer counts in its clock's ticks, so a wait of more milliseconds than
// the tick count can hold would overflow on the way in: it saturates at the
// clock's end instead (Asio caps the sum with the current time itself).
void set_expiry(asio::steady_timer& timer, std::uint64_t delay_ms) {
  using Timer = asio::steady_timer;
  constexpr auto kMaxMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Timer::duration::max()).count());
  if (delay_ms >= kMaxMs) {
    timer.expires_at(Timer::time_point::max());
  } else {
    timer.expires_after(std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(delay_ms)));
  }
}

// Runs on its own strand: the timer is only ever touched there, by this
// coroutine and by the cancellation the signal posts.
asio::awaitable<bool> sleep_on_strand(Strand strand, std::shared_ptr<StopSignal> stop, std::uint64_t delay_ms) {
  auto timer = std::make_shared<asio::steady_timer>(strand);
  set_expiry(*timer, delay_ms);
  std::optional<std::uint64_t> subscription;
  if (stop) {
    std::weak_ptr<asio::steady_timer> weak = timer;
    subscription = stop->subscribe([strand, weak] {
      asio::post(strand, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
    if (!subscription) co_return false;
  }
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (subscription) stop->unsubscribe(*subscription);
  co_return !ec;
}

}  // namespace

void StopSignal::fire() {
  std::map<std::uint64_t, std::function<void()>> waiting;
  {
    std::lock_guard lock(m_mutex);
    if (m_fired.exchange(true, std::memory_order_acq_rel)) return;
    waiting.swap(m_waiting);
  }
  for (auto& [id, on_stop] : waiting) on_stop();
}

std::optional<std::uint64_t> StopSignal::subscribe(std::function<void()> on_stop) {
  std::lock_guard lock(m_mutex);
  if (m_fired.load(std::memory_order_acquire)) return std::nullopt;
  const std::uint64_t id = m_next_id++;
  m_waiting.emplace(id, std::move(on_stop));
  return id;
}

void StopSignal::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  m_waiting.erase(id);
}

asio::awaitable<bool> sleep_unless_stopped(std::shared_ptr<StopSignal> stop, std::uint64_t delay_ms) {
  auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  auto sleeping = asio::co_spawn(strand, sleep_on_strand(strand, std::move(stop), delay_ms), asio::use_awaitable);
  const bool elapsed = co_await std::move(sleeping);
  co_return elapsed;
}

}  // namespace lumisk
