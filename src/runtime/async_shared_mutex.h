// A reader-writer lock for coroutines on the runtime: waiting suspends the
// coroutine instead of blocking a worker, so it may be held across awaits.
// Writers are not starved: once a writer waits, new readers queue behind it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumisk {

class AsyncSharedMutex {
 public:
  class SharedLock;
  class UniqueLock;

  AsyncSharedMutex() = default;
  AsyncSharedMutex(const AsyncSharedMutex&) = delete;
  AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

  boost::asio::awaitable<SharedLock> lock_shared();
  boost::asio::awaitable<UniqueLock> lock();

  // Non-suspending attempts, for callers outside a coroutine.
  bool try_lock_shared();
  bool try_lock();
  void unlock_shared();
  void unlock();

  class SharedLock {
   public:
    explicit SharedLock(AsyncSharedMutex* m) : m_mutex(m) {}
    SharedLock(SharedLock&& o) noexcept : m_mutex(std::exchange(o.m_mutex, nullptr)) {}
    SharedLock& operator=(SharedLock&&) = delete;
    // Unlocking can fail only when the mutex or a waker's post fails, which
    // nothing can recover from: the destructor's implicit noexcept ends the
    // process, as intended.
    ~SharedLock() {  // NOLINT(bugprone-exception-escape)
      if (m_mutex) m_mutex->unlock_shared();
    }

   private:
    AsyncSharedMutex* m_mutex;
  };

  class UniqueLock {
   public:
    explicit UniqueLock(AsyncSharedMutex* m) : m_mutex(m) {}
    UniqueLock(UniqueLock&& o) noexcept : m_mutex(std::exchange(o.m_mutex, nullptr)) {}
    UniqueLock& operator=(UniqueLock&&) = delete;
    // Unlocking can fail only when the mutex or a waker's post fails, which
    // nothing can recover from: the destructor's implicit noexcept ends the
    // process, as intended.
    ~UniqueLock() {  // NOLINT(bugprone-exception-escape)
      if (m_mutex) m_mutex->unlock();
    }

   private:
    AsyncSharedMutex* m_mutex;
  };

 private:
  struct Waiter {
    bool writer;
    boost::asio::any_io_executor executor;
    std::function<void()> resume;
  };
  void wake_locked(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::size_t m_readers = 0;
  bool m_writer = false;
  std::deque<Waiter> m_waiters;
};

// A value behind an AsyncSharedMutex.
template <class T>
class AsyncGuarded {
 public:
  template <class... Args>
  explicit AsyncGuarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}

  AsyncSharedMutex& mutex() { return m_mutex; }
  // Access only while holding a lock of mutex().
  T& value() { return m_value; }

 private:
  AsyncSharedMutex m_mutex;
  T m_value;
};

template <class T>
using AsyncShared = std::shared_ptr<AsyncGuarded<T>>;

}  // namespace lumisk
