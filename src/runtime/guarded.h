// A value behind a blocking mutex, held only for short copy-in/copy-out.
// C++ has no lock poisoning: a body that throws releases the lock through RAII.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace lumisk {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}

  class Locked {
   public:
    Locked(std::mutex& m, T& v) : m_lock(m), m_value(&v) {}
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

   private:
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  Locked lock() { return Locked(m_mutex, m_value); }

  // Runs `f` with the value locked and returns what it returns.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }

 private:
  std::mutex m_mutex;
  T m_value;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

}  // namespace lumisk
