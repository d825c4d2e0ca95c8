#include "platform/process_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/unique_fd.h"
#include "runtime/log.h"

extern char** environ;

namespace lumisk {
namespace {

// PATH when it is unset, as the C library's exec functions use it.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

bool has_nul(const std::vector<std::string>& argv) {
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) return true;
  }
  return false;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// A descriptor that becomes readable when the process ends. Through the
// system call: the C library's own declaration lacks C linkage in C++.
int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

// The one waiter of every child that spawn_child starts: a thread that waits
// on the children's process descriptors together with a wake descriptor, so
// a stop is seen at once and joined. Children are a resource of the whole
// process, and so is their waiter; it goes with the process's static objects.
// A child still running then stays unreaped, as the process is ending.
class ChildReaper {
 public:
  static ChildReaper& instance() {
    static ChildReaper reaper;
    return reaper;
  }

  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  ~ChildReaper() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    wake();
    if (!m_thread) return;
    // A process forked from this one has the object but not the thread.
    if (m_owner != ::getpid()) {
      (void)m_thread.release();
      return;
    }
    m_thread->join();
  }

  // Hands `pid` to the waiter; when no waiter can be had the child stays a
  // zombie until we exit, which is better than blocking the caller until the
  // program ends.
  void watch(pid_t pid, ChildExitHandler on_exit) {
    // Without a process descriptor (a kernel before 5.3, no descriptor left)
    // the child is looked at on every round instead.
    UniqueFd process(open_process(pid));
    std::lock_guard lock(m_mutex);
    if (auto started = start_locked(); !started) {
      log_error("[Spawn] cannot start a waiter for process {}: {}", pid, started.error());
      return;
    }
    m_added.push_back(Child{pid, std::move(process), std::move(on_exit)});
    wake();
  }

 private:
  struct Child {
    pid_t pid;
    UniqueFd process;
    ChildExitHandler on_exit;
  };

  // How often a child without a process descriptor is looked at, in ms.
  static constexpr int kUnwatchedRound = 200;

  ChildReaper() = default;

  std::expected<void, std::string> start_locked() {
    if (m_thread) return {};
    if (!m_wake.valid()) {
      m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!m_wake.valid()) return std::unexpected(std::system_category().message(errno));
    }
    try {
      m_thread = std::make_unique<std::thread>([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    m_owner = ::getpid();
    return {};
  }

  void wake() const {
    if (!m_wake.valid()) return;
    const std::uint64_t one = 1;
    while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void run() {
    std::vector<Child> children;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        for (auto& child : m_added) children.push_back(std::move(child));
        m_added.clear();
      }
      fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
      bool unwatched = false;
      for (const auto& child : children) {
        fds.push_back(pollfd{child.process.get(), POLLIN, 0});  // a negative descriptor is skipped
        unwatched = unwatched || !child.process.valid();
      }
      if (::poll(fds.data(), fds.size(), unwatched ? kUnwatchedRound : -1) < 0) continue;  // EINTR: look again
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)::read(m_wake.get(), &count, sizeof count);
      }
      // Backwards, so that erasing leaves the rest of `fds` matching. A
      // descriptor that became readable belongs to a child that has ended;
      // the look never waits all the same, so no child can hold up the rest.
      for (std::size_t i = children.size(); i-- > 0;) {
        if (children[i].process.valid() && fds[i + 1].revents == 0) continue;
        if (!reap(children[i])) continue;
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  // True once the child is reaped (or was reaped by someone else); false
  // while it runs.
  static bool reap(const Child& child) {
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (waited == 0) return false;
    if (waited == child.pid && child.on_exit) child.on_exit(status);
    return true;
  }

  std::mutex m_mutex;
  std::vector<Child> m_added;  // handed over, not yet waited on
  bool m_stopping = false;
  UniqueFd m_wake;
  std::unique_ptr<std::thread> m_thread;
  pid_t m_owner = 0;
};

// Async-signal-safe: runs in the forked process before exec.
void write_errno_and_exit(int fd, int err, int status) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(status);
}

// Closes every descriptor from 3 up except `keep_a` and `keep_b` (either
// may be below 3, then it is no exception).
void close_descriptors_from_3_except(int keep_a, int keep_b, int max_fd) {
  auto close_span = [max_fd](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
  };
  const int low = std::min(keep_a, keep_b);
  const int high = std::max(keep_a, keep_b);
  unsigned next = 3;
  for (const int keep : {low, high}) {
    if (keep < static_cast<int>(next)) continue;
    close_span(next, static_cast<unsigned>(keep) - 1);
    next = static_cast<unsigned>(keep) + 1;
  }
  close_span(next, ~0U);
}

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
}

void onto(int fd, int target) {
  if (fd == target) {
    ::fcntl(target, F_SETFD, 0);  // keep it across exec
  } else {
    ::dup2(fd, target);
  }
}

}  // namespace

std::expected<std::string, int> find_program(const std::string& name) {
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : kDefaultPath;
  bool saw_denied = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path.find(':', start);
    std::string_view dir = colon == std::string_view::npos ? path.substr(start) : path.substr(start, colon - start);
    if (dir.empty()) dir = ".";  // an empty element names the working directory
    std::string candidate;
    candidate.reserve(dir.size() + 1 + name.size());
    candidate.append(dir).append("/").append(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      saw_denied = true;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::unexpected(saw_denied ? EACCES : ENOENT);
}

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv) { return spawn_child(argv, nullptr); }

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, ChildExitHandler on_exit) {
  if (argv.empty()) return std::unexpected(EINVAL);
  if (has_nul(argv)) return std::unexpected(EINVAL);
  auto args = c_argv(argv);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Our own descriptors (sockets, pipes, the driver's output) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  ChildReaper::instance().watch(pid, std::move(on_exit));
  return pid;
}

std::expected<void, int> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  if (has_nul(argv)) return std::unexpected(EINVAL);
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(program.error());
  auto args = c_argv(argv);
  const char* path = program->c_str();

  struct rlimit limit {};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                         : 1 << 16;
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return std::unexpected(errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(devnull);
    return std::unexpected(err);
  }

  const pid_t middle = ::fork();
  if (middle == 0) {
    // The intermediate process: its only job is to start the program and
    // exit, so the program is adopted by init and never becomes our zombie.
    // It lets go of every descriptor it was forked with at once: a socket
    // the parent closes meanwhile (a cancelled sign-in listener) must not
    // stay open in here.
    close_descriptors_from_3_except(report[1], devnull, max_fd);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) write_errno_and_exit(report[1], errno, 1);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    onto(devnull, STDIN_FILENO);
    onto(devnull, STDOUT_FILENO);
    reset_signals();
    close_descriptors_from_3_except(report[1], report[1], max_fd);
    ::execve(path, args.data(), environ);
    // The exec failed: tell the parent why. On success the close-on-exec
    // pipe closes without a byte.
    write_errno_and_exit(report[1], errno, 127);
  }
  const int fork_errno = errno;
  ::close(report[1]);
  ::close(devnull);
  if (middle < 0) {
    ::close(report[0]);
    return std::unexpected(fork_errno);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return std::unexpected(child_errno);
  return {};
}

}  // namespace lumisk
