#include "runtime/path_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>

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

}  // namespace

// Whoever claims a call first answers it: its work, or the watcher.
struct PathPool::Ticket {
  std::atomic<bool> claimed = false;
  Fail fail;

  bool claim() { return !claimed.exchange(true); }
};

PathPool::PathPool(Limits limits) : m_limits(limits) {
  m_watcher = std::thread([this] { watch_loop(); });
}

PathPool::~PathPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_watch_wake.notify_all();
  for (auto& t : m_threads) {
    if (t.joinable()) t.join();
  }
  if (m_watcher.joinable()) m_watcher.join();
}

std::string PathPool::timeout_text() const {
  const double seconds = static_cast<double>(m_limits.patience.count()) / 1000.0;
  return fmt::format("the file system did not answer within {:g} s", seconds);
}

std::string PathPool::mount_of(std::string_view path) { return mount_table().mount_of(path); }

void PathPool::post(std::string_view path, Work work, Fail fail) {
  auto ticket = std::make_shared<Ticket>();
  ticket->fail = std::move(fail);
  Entry entry{mount_of(path), std::move(work), ticket};
  std::unique_lock lock(m_mutex);
  m_due.emplace(std::chrono::steady_clock::now() + m_limits.patience, ticket);
  m_watch_wake.notify_one();
  Mount& mount = m_mounts[entry.mount];
  if (mount.running >= m_limits.per_mount) {
    mount.waiting.push_back(std::move(entry));
    return;
  }
  mount.running += 1;
  start(std::move(entry));
}

void PathPool::start(Entry entry) {
  m_ready.push_back(std::move(entry));
  // As in BlockingPool: every queued entry has a thread coming for it.
  if (!m_stopping && m_ready.size() > m_idle && m_threads.size() < m_limits.threads) {
    m_threads.emplace_back([this] { worker_loop(); });
  } else {
    m_wake.notify_one();
  }
}

void PathPool::finished(const std::string& mount) {
  auto it = m_mounts.find(mount);
  if (it == m_mounts.end()) return;
  Mount& m = it->second;
  m.running -= 1;
  // A call answered by the watcher while it waited never runs.
  while (!m.waiting.empty() && m.waiting.front().ticket->claimed) m.waiting.pop_front();
  if (!m.waiting.empty()) {
    Entry next = std::move(m.waiting.front());
    m.waiting.pop_front();
    m.running += 1;
    start(std::move(next));
  } else if (m.running == 0) {
    m_mounts.erase(it);
  }
}

void PathPool::worker_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_ready.empty()) {
      if (m_stopping) return;
      ++m_idle;
      m_wake.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
      --m_idle;
      continue;
    }
    Entry entry = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    if (!entry.ticket->claimed) {
      std::optional<std::string> failure;
      Delivery delivery;
      try {
        delivery = entry.work();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
      if (entry.ticket->claim()) {
        try {
          if (failure) {
            entry.ticket->fail(std::move(*failure));
          } else if (delivery) {
            delivery();
          }
        } catch (const std::exception& e) {
          log_error("[Runtime] A file-system call failed to answer: {}", e.what());
        } catch (...) {
          log_error("[Runtime] A file-system call failed to answer");
        }
      }
    }
    // The ticket's answer functions hold the caller's reply: dropped off the lock.
    const std::string mount = std::move(entry.mount);
    entry = Entry{};
    lock.lock();
    finished(mount);
  }
}

void PathPool::watch_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stopping) return;
    if (m_due.empty()) {
      m_watch_wake.wait(lock);
      continue;
    }
    const auto next = m_due.begin()->first;
    if (std::chrono::steady_clock::now() < next) {
      m_watch_wake.wait_until(lock, next);
      continue;
    }
    auto ticket = m_due.begin()->second.lock();
    m_due.erase(m_due.begin());
    if (!ticket || !ticket->claim()) continue;
    lock.unlock();
    try {
      ticket->fail(timeout_text());
    } catch (const std::exception& e) {
      log_error("[Runtime] A file-system call failed to answer: {}", e.what());
    } catch (...) {
      log_error("[Runtime] A file-system call failed to answer");
    }
    ticket.reset();
    lock.lock();
  }
}

}  // namespace lumisk
