#include "runtime/polling_thread.h"

#include <memory>
#include <system_error>
#include <utility>

namespace lumisk {

bool PollingThread::Run::active() const {
  std::lock_guard lock(m_owner->m_running_mutex);
  return m_owner->m_running && m_owner->m_generation == m_generation;
}

void PollingThread::Run::give_up() const {
  std::lock_guard lock(m_owner->m_running_mutex);
  if (m_owner->m_generation == m_generation) m_owner->m_running = false;
}

PollingThread::~PollingThread() { end(); }

std::expected<PollingThread::Started, std::string> PollingThread::start(std::function<void(const Run&)> body) {
  std::lock_guard thread_lock(m_thread_mutex);
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(m_running_mutex);
    if (m_running) return Started::AlreadyRunning;
    m_running = true;
    mine = ++m_generation;
  }
  // The previous thread, if any, has seen its generation end and finishes
  // its pass; the new thread waits for it, so that two never poll at once.
  // Shared, so that the handle comes back when no thread can be made.
  auto previous = std::make_shared<std::thread>(std::move(m_thread));
  try {
    m_thread = std::thread([this, mine, previous, body = std::move(body)] {
      if (previous->joinable()) previous->join();
      body(Run(*this, mine));
    });
  } catch (const std::system_error& e) {
    m_thread = std::move(*previous);
    std::lock_guard lock(m_running_mutex);
    if (m_generation == mine) m_running = false;
    return std::unexpected(std::string(e.what()));
  }
  return Started::New;
}

void PollingThread::stop() {
  std::lock_guard lock(m_running_mutex);
  m_running = false;
}

void PollingThread::end() {
  {
    std::lock_guard lock(m_running_mutex);
    m_running = false;
    ++m_generation;
  }
  std::lock_guard lock(m_thread_mutex);
  if (!m_thread.joinable()) return;
  // The thread itself may drop the last reference to its owner: it cannot
  // wait for itself, and it is about to end anyway.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

bool PollingThread::is_running() const {
  std::lock_guard lock(m_running_mutex);
  return m_running;
}

}  // namespace lumisk
