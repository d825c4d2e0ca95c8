#include "runtime/runtime.h"

#include <algorithm>
#include <chrono>

#include "runtime/log.h"
#include "runtime/thread_name.h"

namespace lumisk {

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (auto& t : m_threads) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(m_mutex);
  m_jobs.push_back(std::move(job));
  // An idle thread that was woken but has not yet taken its job still counts
  // as idle: compare with the queue, not with zero, so that every queued job
  // has a thread coming for it.
  // Once stopping, the destructor is joining m_threads: no thread is added,
  // and the threads still there drain the queue before they end.
  if (!m_stopping && m_jobs.size() > m_idle && m_threads.size() < m_max_threads) {
    m_threads.emplace_back([this] {
      name_this_thread(m_thread_name);
      worker_loop();
    });
  } else {
    lock.unlock();
    m_wake.notify_one();
  }
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_jobs.empty()) {
      if (m_stopping) return;
      ++m_idle;
      m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_stopping || !m_jobs.empty(); });
      --m_idle;
      // A thread that stayed idle keeps waiting rather than exiting: its
      // std::thread object is owned by the vector and joined at shutdown.
      if (m_jobs.empty()) continue;
    }
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    // An exception that left a job would end the process.
    try {
      job();
    } catch (const std::exception& e) {
      log_error("[Runtime] A blocking job failed: {}", e.what());
    } catch (...) {
      log_error("[Runtime] A blocking job failed");
    }
    job = nullptr;
    lock.lock();
  }
}

Runtime::Runtime(std::size_t worker_count)
    : m_guard(asio::make_work_guard(m_io)), m_ticks_guard(asio::make_work_guard(m_ticks)) {
  if (worker_count == 0) worker_count = std::max(1u, std::thread::hardware_concurrency());
  m_workers.reserve(worker_count);
  try {
    for (std::size_t i = 0; i < worker_count; ++i) {
      m_workers.emplace_back([this] {
        name_this_thread("lumisk-worker");
        m_io.run();
      });
    }
    m_ticker = KeptThread([this] {
      name_this_thread("lumisk-ticker");
      m_ticks.run();
    });
  } catch (...) {
    // The threads already started run what is about to go.
    stop_and_join();
    throw;
  }
}

bool Runtime::is_worker_thread() const {
  const auto self = std::this_thread::get_id();
  return m_ticker.get_id() == self ||
         std::any_of(m_workers.begin(), m_workers.end(), [self](const KeptThread& t) { return t.get_id() == self; });
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() {
  m_guard.reset();
  m_ticks_guard.reset();
  m_io.stop();
  m_ticks.stop();
  // The io_contexts must not be destroyed under a thread still running them:
  // whoever owns the runtime destroys it off those threads (see AppHandle).
  // Should that fail, that thread cannot join itself and is let go.
  for (auto& t : m_workers) t.join();
  m_ticker.join();
}

}  // namespace lumisk
