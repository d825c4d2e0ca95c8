#include "runtime/polling_thread.h"

#include <system_error>
#include <utility>

namespace lumisk {

PollingThread::~PollingThread() { end(); }

std::expected<PollingThread::Started, std::string> PollingThread::start(
    std::move_only_function<void(const Run&)> body) {
  std::lock_guard thread_lock(m_thread_mutex);
  auto run = m_gate.begin();
  if (!run) return Started::AlreadyRunning;
  // The previous thread, if any, has seen its run end and finishes its
  // pass; the new thread waits for it, so that two never poll at once.
  // Shared, so that the handle comes back when no thread can be made.
  auto previous = std::make_shared<KeptThread>(std::move(m_thread));
  try {
    m_thread = KeptThread([previous, mine = *run, body = std::move(body)]() mutable {
      previous->join();
      body(mine);
    });
  } catch (const std::system_error& e) {
    m_thread = std::move(*previous);
    run->give_up();
    return std::unexpected(std::string(e.what()));
  }
  return Started::New;
}

void PollingThread::stop() { m_gate.stop(); }

void PollingThread::end() {
  m_gate.stop();
  std::lock_guard lock(m_thread_mutex);
  // On the thread itself (its body let go of the owner) this lets the
  // thread go to the process, which joins it once it has ended.
  m_thread.join();
}

bool PollingThread::is_running() const { return m_gate.is_running(); }

}  // namespace lumisk
