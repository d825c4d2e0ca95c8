#include "runtime/path_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/kept_thread.h"
#include "runtime/thread_name.h"

#include <fmt/format.h>

#include "runtime/log.h"

namespace lumisk {
namespace {

// A mount point of /proc/self/mountinfo, whose blanks and backslashes are
// written as octal escapes ("\040").
std::string unescape_mount_point(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The mount points of this process, read again only after a mount or an
// unmount: the file tells that by a priority event when polled.
class MountTable {
 public:
  std::string mount_of(std::string_view path) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.is_absolute()) return {};
    std::lock_guard lock(m_mutex);
    refresh();
    const std::string& text = normal.native();
    std::string_view best = "/";
    for (const auto& point : m_points) {
      if (point.size() <= best.size() || !text.starts_with(point)) continue;
      // Whole components only: "/mnt/share" does not hold "/mnt/shared".
      if (text.size() == point.size() || text[point.size()] == '/' || point == "/") best = point;
    }
    return std::string(best);
  }

 private:
  void refresh() {
    if (m_fd < 0) {
      m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (m_fd < 0) return;
    } else {
      pollfd watched{m_fd, POLLPRI, 0};
      if (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLPRI | POLLERR)) == 0) return;
    }
    std::string all;
    if (::lseek(m_fd, 0, SEEK_SET) != 0) return;
    char chunk[8192];
    for (;;) {
      const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      all.append(chunk, static_cast<std::size_t>(got));
    }
    m_points.clear();
    std::string_view rest = all;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      // "id parent major:minor root mount-point ...": the fifth field.
      std::size_t at = 0;
      for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
        at = line.find(' ', at);
        if (at != std::string_view::npos) ++at;
      }
      if (at == std::string_view::npos) continue;
      const auto stop = line.find(' ', at);
      m_points.push_back(unescape_mount_point(line.substr(at, stop == std::string_view::npos ? stop : stop - at)));
    }
  }

  std::mutex m_mutex;
  int m_fd = -1;  // kept open for the life of the process
  std::vector<std::string> m_points;
};

MountTable& mount_table() {
  static auto* table = new MountTable();  // used by pool threads until the process ends
  return *table;
}

struct Ticket;
using DueList = std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Ticket>>;

// Whoever claims a call first answers it: its work, or the watcher.
struct Ticket {
  std::atomic<bool> claimed = false;
  PathPool::Fail fail;
  std::optional<DueList::iterator> due;  // its place in the watcher's list, under the pool's lock

  bool claim() { return !claimed.exchange(true); }
};

std::atomic<bool> g_left_behind = false;

void answer_failure(Ticket& ticket, std::string why) {
  try {
    ticket.fail(std::move(why));
  } catch (const std::exception& e) {
    log_error("[Runtime] A file-system call failed to answer: {}", e.what());
  } catch (...) {
    log_error("[Runtime] A file-system call failed to answer");
  }
}

}  // namespace

// Shared with the pool's threads, which may outlive the pool.
struct PathPool::State {
  struct Entry {
    std::string mount;
    Work work;
    std::shared_ptr<Ticket> ticket;
  };
  struct Mount {
    std::size_t running = 0;  // threads given to this mount, taken or about to be
    std::deque<Entry> waiting;
  };

  explicit State(Limits l) : limits(l) {}

  const Limits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // a thread ended
  std::deque<Entry> ready;
  std::map<std::string, Mount, std::less<>> mounts;
  std::size_t threads = 0;          // alive, the watcher with the calls' threads
  std::vector<KeptThread> started;  // every one of them, joined or let go by the pool
  std::size_t idle = 0;
  bool stopping = false;
  // The calls not yet answered, by when they are due.
  std::condition_variable watch_wake;
  DueList due;

  std::string timeout_text() const {
    const double seconds = static_cast<double>(limits.patience.count()) / 1000.0;
    return fmt::format("the file system did not answer within {:g} s", seconds);
  }

  // With `mutex` held: hands `entry` to a thread.
  static void start(const std::shared_ptr<State>& self, Entry entry) {
    self->ready.push_back(std::move(entry));
    // As in BlockingPool: every queued entry has a thread coming for it.
    if (!self->stopping && self->ready.size() > self->idle && self->threads - 1 < self->limits.threads) {
      self->threads += 1;
      try {
        self->started.emplace_back([self] { worker_loop(self); });
      } catch (const std::system_error&) {
        self->threads -= 1;
      }
    } else {
      self->wake.notify_one();
    }
  }

  static bool answered(const Entry& entry) { return entry.ticket->claimed; }

  // With `mutex` held: moves the calls the watcher answered while they
  // waited into `dropped`, for the caller to destroy off the lock. A dead
  // share's mount never finishes a call, so its queue is emptied here.
  static void drop_answered(const std::shared_ptr<State>& self, std::vector<Entry>& dropped) {
    const auto take = [&](std::deque<Entry>& queue) {
      // Keeps the order of what stays, in one pass without a buffer.
      std::deque<Entry> kept;
      for (Entry& entry : queue) {
        if (answered(entry)) {
          dropped.push_back(std::move(entry));
        } else {
          kept.push_back(std::move(entry));
        }
      }
      queue = std::move(kept);
    };
    for (auto& point : self->mounts) take(point.second.waiting);
    // An entry waiting for a thread holds a place among its mount's threads.
    const std::size_t from = dropped.size();
    take(self->ready);
    const std::size_t to = dropped.size();
    for (std::size_t i = from; i < to; ++i) {
      const std::string mount = dropped[i].mount;  // `dropped` may grow under it
      finished(self, mount, dropped);
    }
  }

  static void finished(const std::shared_ptr<State>& self, const std::string& mount, std::vector<Entry>& dropped) {
    auto it = self->mounts.find(mount);
    if (it == self->mounts.end()) return;
    Mount& m = it->second;
    m.running -= 1;
    // A call answered by the watcher while it waited never runs.
    while (!m.waiting.empty() && answered(m.waiting.front())) {
      dropped.push_back(std::move(m.waiting.front()));
      m.waiting.pop_front();
    }
    if (!m.waiting.empty()) {
      Entry next = std::move(m.waiting.front());
      m.waiting.pop_front();
      m.running += 1;
      start(self, std::move(next));
    } else if (m.running == 0) {
      self->mounts.erase(it);
    }
  }

  static void worker_loop(std::shared_ptr<State> self) {
    name_this_thread("lumisk-paths");
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->ready.empty()) {
        if (self->stopping) break;
        ++self->idle;
        self->wake.wait(lock, [&] { return self->stopping || !self->ready.empty(); });
        --self->idle;
        continue;
      }
      Entry entry = std::move(self->ready.front());
      self->ready.pop_front();
      lock.unlock();
      run(entry);
      // The ticket's answer functions hold the caller's reply: dropped off the lock.
      const std::string mount = std::move(entry.mount);
      std::shared_ptr<Ticket> ticket = std::move(entry.ticket);
      entry = Entry{};
      std::vector<Entry> dropped;
      lock.lock();
      // An answered call leaves the watcher's list now rather than when due.
      if (ticket->due) self->due.erase(*std::exchange(ticket->due, std::nullopt));
      finished(self, mount, dropped);
      lock.unlock();
      ticket.reset();
      dropped.clear();
      lock.lock();
    }
    self->threads -= 1;
    self->ended.notify_all();
  }

  static void run(Entry& entry) {
    if (entry.ticket->claimed) return;
    std::optional<std::string> failure;
    Delivery delivery;
    try {
      delivery = entry.work();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!entry.ticket->claim()) return;
    if (failure) return answer_failure(*entry.ticket, std::move(*failure));
    try {
      if (delivery) delivery();
    } catch (const std::exception& e) {
      log_error("[Runtime] A file-system call failed to answer: {}", e.what());
    } catch (...) {
      log_error("[Runtime] A file-system call failed to answer");
    }
  }

  static void watch_loop(std::shared_ptr<State> self) {
    name_this_thread("lumisk-paths");
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->stopping) break;
      if (self->due.empty()) {
        self->watch_wake.wait(lock);
        continue;
      }
      const auto next = self->due.begin()->first;
      if (std::chrono::steady_clock::now() < next) {
        self->watch_wake.wait_until(lock, next);
        continue;
      }
      auto ticket = self->due.begin()->second.lock();
      self->due.erase(self->due.begin());
      if (ticket) ticket->due.reset();
      if (!ticket || !ticket->claim()) continue;
      lock.unlock();
      answer_failure(*ticket, self->timeout_text());
      ticket.reset();
      lock.lock();
    }
    self->threads -= 1;
    self->ended.notify_all();
  }
};

PathPool::PathPool(Limits limits) : m_state(std::make_shared<State>(limits)) {
  std::lock_guard lock(m_state->mutex);
  m_state->threads += 1;
  m_state->started.emplace_back([state = m_state] { State::watch_loop(state); });
}

PathPool::~PathPool() {
  std::unique_lock lock(m_state->mutex);
  m_state->stopping = true;
  m_state->wake.notify_all();
  m_state->watch_wake.notify_all();
  // Calls that end soon end here; a thread a stalled call holds is left behind.
  const bool all_ended = m_state->ended.wait_for(lock, std::chrono::seconds(2), [&] { return m_state->threads == 0; });
  if (!all_ended) {
    g_left_behind = true;
    log_error("[Runtime] {} file-system calls still wait for their file system; not waiting for them",
              m_state->threads);
  }
  // What the callers wait with goes with the pool: a stalled call that
  // returns later answers no one, as its caller may be gone by then.
  std::vector<Fail> unanswered;
  for (auto& [when, held] : m_state->due) {
    auto ticket = held.lock();
    if (!ticket || !ticket->claim()) continue;
    ticket->due.reset();
    unanswered.push_back(std::move(ticket->fail));
  }
  m_state->due.clear();
  // No thread starts once the pool is stopping.
  std::vector<KeptThread> started = std::move(m_state->started);
  lock.unlock();
  unanswered.clear();
  // Those that ended are joined: their loops are done, so they end at once.
  // While one still runs, any of them may: they are let go to the process,
  // which joins each as it ends (see KeptThread).
  for (auto& thread : started) {
    if (all_ended) {
      thread.join();
    } else {
      thread.let_go();
    }
  }
}

bool PathPool::left_calls_behind() { return g_left_behind; }

std::string PathPool::timeout_text() const { return m_state->timeout_text(); }

std::string PathPool::mount_of(std::string_view path) { return mount_table().mount_of(path); }

void PathPool::post(std::string_view path, Work work, Fail fail) {
  auto ticket = std::make_shared<Ticket>();
  ticket->fail = std::move(fail);
  State::Entry entry{mount_of(path), std::move(work), ticket};
  std::vector<State::Entry> dropped;  // destroyed after the lock is let go
  std::lock_guard lock(m_state->mutex);
  State::drop_answered(m_state, dropped);
  ticket->due = m_state->due.emplace(std::chrono::steady_clock::now() + m_state->limits.patience, ticket);
  m_state->watch_wake.notify_one();
  State::Mount& mount = m_state->mounts[entry.mount];
  if (mount.running >= m_state->limits.per_mount) {
    mount.waiting.push_back(std::move(entry));
    return;
  }
  mount.running += 1;
  State::start(m_state, std::move(entry));
}

}  // namespace lumisk
