#include "runtime/polling_thread.h"

#include <system_error>
#include <utility>
#include <vector>

namespace lumisk {
namespace {

// The threads whose helper ended on the thread itself. Each is joined by
// another thread once it has let go of its body, when joining it can wait
// for nothing a caller holds; the ones left are joined when the process
// ends, by then past their bodies as well.
class Keeper {
 public:
  struct Kept {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> let_go;
  };

  ~Keeper() {
    for (auto& kept : take()) {
      if (kept.thread.joinable()) kept.thread.join();
    }
  }

  void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> let_go) {
    std::lock_guard lock(m_mutex);
    m_kept.push_back(Kept{std::move(thread), std::move(let_go)});
  }

  // Joins the kept threads that have let go of their bodies; never the
  // calling thread, nor under the lock (a thread that ends may keep another).
  void join_finished() {
    std::vector<Kept> finished;
    {
      std::lock_guard lock(m_mutex);
      for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (it->let_go->load() && it->thread.get_id() != std::this_thread::get_id()) {
          finished.push_back(std::move(*it));
          it = m_kept.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& kept : finished) kept.thread.join();
  }

 private:
  std::vector<Kept> take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_kept, {});
  }

  std::mutex m_mutex;
  std::vector<Kept> m_kept;
};

Keeper& keeper() {
  static Keeper instance;
  return instance;
}

}  // namespace

PollingThread::~PollingThread() { end(); }

std::expected<PollingThread::Started, std::string> PollingThread::start(std::function<void(const Run&)> body) {
  keeper().join_finished();
  std::lock_guard thread_lock(m_thread_mutex);
  auto run = m_gate.begin();
  if (!run) return Started::AlreadyRunning;
  // The previous thread, if any, has seen its run end and finishes its
  // pass; the new thread waits for it, so that two never poll at once.
  // Shared, so that the handle comes back when no thread can be made.
  auto previous = std::make_shared<std::thread>(std::move(m_thread));
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  try {
    m_thread = std::thread([previous, let_go, mine = *run, body = std::move(body)]() mutable {
      if (previous->joinable()) previous->join();
      body(mine);
      // The body may hold its owner's last reference, and end this helper
      // here: on this thread, before the flag says the thread is past it.
      body = nullptr;
      let_go->store(true);
    });
  } catch (const std::system_error& e) {
    m_thread = std::move(*previous);
    run->give_up();
    return std::unexpected(std::string(e.what()));
  }
  m_let_go = std::move(let_go);
  return Started::New;
}

void PollingThread::stop() { m_gate.stop(); }

void PollingThread::end() {
  m_gate.stop();
  {
    std::lock_guard lock(m_thread_mutex);
    if (m_thread.joinable()) {
      if (m_thread.get_id() == std::this_thread::get_id()) {
        // The thread's own body let go of the owner: the thread is about to
        // end, and someone else joins it.
        keeper().keep(std::move(m_thread), std::move(m_let_go));
      } else {
        m_thread.join();
      }
    }
  }
  keeper().join_finished();
}

bool PollingThread::is_running() const { return m_gate.is_running(); }

}  // namespace lumisk
