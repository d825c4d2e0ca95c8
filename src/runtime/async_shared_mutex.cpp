#include "runtime/async_shared_mutex.h"

#include <boost/asio/this_coro.hpp>

namespace lumisk {

namespace asio = boost::asio;

bool AsyncSharedMutex::try_lock_shared() {
  std::lock_guard lock(m_mutex);
  if (m_writer || !m_waiters.empty()) return false;
  ++m_readers;
  return true;
}

bool AsyncSharedMutex::try_lock() {
  std::lock_guard lock(m_mutex);
  if (m_writer || m_readers > 0 || !m_waiters.empty()) return false;
  m_writer = true;
  return true;
}

asio::awaitable<AsyncSharedMutex::SharedLock> AsyncSharedMutex::lock_shared() {
  if (try_lock_shared()) co_return SharedLock(this);
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, ex](auto handler) {
        std::unique_lock lock(m_mutex);
        // Checked again under the lock: the holder may have left meanwhile.
        if (!m_writer && m_waiters.empty()) {
          ++m_readers;
          lock.unlock();
          asio::post(ex, std::move(handler));
          return;
        }
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        m_waiters.push_back({false, ex, [shared_handler] { (*shared_handler)(); }});
      },
      asio::use_awaitable);
  co_return SharedLock(this);
}

asio::awaitable<AsyncSharedMutex::UniqueLock> AsyncSharedMutex::lock() {
  if (try_lock()) co_return UniqueLock(this);
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, ex](auto handler) {
        std::unique_lock lock(m_mutex);
        if (!m_writer && m_readers == 0 && m_waiters.empty()) {
          m_writer = true;
          lock.unlock();
          asio::post(ex, std::move(handler));
          return;
        }
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        m_waiters.push_back({true, ex, [shared_handler] { (*shared_handler)(); }});
      },
      asio::use_awaitable);
  co_return UniqueLock(this);
}

void AsyncSharedMutex::unlock_shared() {
  std::unique_lock lock(m_mutex);
  --m_readers;
  wake_locked(lock);
}

void AsyncSharedMutex::unlock() {
  std::unique_lock lock(m_mutex);
  m_writer = false;
  wake_locked(lock);
}

void AsyncSharedMutex::wake_locked(std::unique_lock<std::mutex>& lock) {
  std::vector<Waiter> ready;
  while (!m_waiters.empty()) {
    auto& next = m_waiters.front();
    if (next.writer) {
      if (m_writer || m_readers > 0 || !ready.empty()) break;
      m_writer = true;
      ready.push_back(std::move(next));
      m_waiters.pop_front();
      break;
    }
    if (m_writer) break;
    ++m_readers;
    ready.push_back(std::move(next));
    m_waiters.pop_front();
  }
  lock.unlock();
  // Resumed through their executors, never inline inside unlock().
  for (auto& w : ready) asio::post(w.executor, std::move(w.resume));
}

}  // namespace lumisk
