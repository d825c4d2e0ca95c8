#include "runtime/kept_thread.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace lumisk {

struct KeptThread::Core {
  std::mutex mutex;
  std::thread thread;
  bool ended = false;  // its body has returned
  bool let_go = false;
};

namespace {

using CorePtr = std::shared_ptr<KeptThread::Core>;

// The threads let go. Never destroyed: one may end after every static has
// gone.
class Keeper {
 public:
  static Keeper& get() {
    static Keeper* const keeper = new Keeper();
    return *keeper;
  }

  // With `core` locked: a thread let go that still runs.
  void keep(CorePtr core) {
    std::lock_guard lock(m_mutex);
    m_running.insert(std::move(core));
  }

  // With `core` locked, on a thread let go whose body has returned: it is
  // now the last that ended, and the one before it is the caller's to join.
  std::thread ended(const CorePtr& core) {
    std::lock_guard lock(m_mutex);
    m_running.erase(core);
    return std::exchange(m_last_ended, std::move(core->thread));
  }

 private:
  Keeper() : m_pid(::getpid()) {
    std::atexit([] { get().at_exit(); });
  }

  void at_exit() {
    // A forked child that exits has none of these threads to join.
    if (::getpid() != m_pid) return;
    std::thread last;
    {
      std::lock_guard lock(m_mutex);
      last = std::move(m_last_ended);
    }
    // Ends at once: its body has returned, and the one it may still be
    // joining had returned too.
    if (last.joinable()) last.join();
  }

  const pid_t m_pid;
  std::mutex m_mutex;
  std::set<CorePtr> m_running;
  std::thread m_last_ended;
};

// The last step of a kept thread, on it.
void end_kept_thread(CorePtr core) {
  std::thread previous;
  {
    std::lock_guard lock(core->mutex);
    core->ended = true;
    if (core->let_go) previous = Keeper::get().ended(core);
  }
  // Let go, this was the last reference, whose thread the keeper holds now;
  // owned, the owner holds another until it has joined.
  core.reset();
  if (previous.joinable()) previous.join();
}

}  // namespace

KeptThread::KeptThread(Body body) : m_core(std::make_shared<Core>()) {
  // The thread's last step waits for its handle to be in place.
  std::lock_guard lock(m_core->mutex);
  m_core->thread = std::thread([core = m_core, body = std::move(body)]() mutable {
    body();
    // What the body holds goes before its end is told.
    body = nullptr;
    end_kept_thread(std::move(core));
  });
}

KeptThread::~KeptThread() { join(); }

KeptThread& KeptThread::operator=(KeptThread&& other) noexcept {
  if (this != &other) {
    join();
    m_core = std::move(other.m_core);
  }
  return *this;
}

void KeptThread::join() {
  if (!m_core) return;
  if (m_core->thread.get_id() == std::this_thread::get_id()) return let_go();
  m_core->thread.join();
  m_core.reset();
}

void KeptThread::let_go() {
  if (!m_core) return;
  const CorePtr core = std::move(m_core);
  std::thread ended;
  {
    std::lock_guard lock(core->mutex);
    if (core->ended) {
      // Its body has returned: it ends at once.
      ended = std::move(core->thread);
    } else {
      core->let_go = true;
      Keeper::get().keep(core);
    }
  }
  if (ended.joinable()) ended.join();
}

std::thread::id KeptThread::get_id() const { return m_core ? m_core->thread.get_id() : std::thread::id(); }

void start_let_go(KeptThread::Body body) { KeptThread(std::move(body)).let_go(); }

}  // namespace lumisk
