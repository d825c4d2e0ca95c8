#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace lumisk::test {
namespace {

constexpr const char* kServer = "/usr/bin/Xvfb";
// The server writes its display number once it accepts clients; a loaded
// machine can take a while to get there.
constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kStopTimeout{10};
// The descriptor the server writes its display number to.
constexpr int kDisplayFd = 3;

// True once an X client can open display `number`. The server names its
// display before every listener is up, and on a loaded machine a client that
// comes at once can find nothing there yet.
bool accepts_clients(const std::string& number, std::chrono::milliseconds timeout) {
  const std::string name = ":" + number;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Display* display = XOpenDisplay(name.c_str())) {
      XCloseDisplay(display);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool Xvfb::installed() { return ::access(kServer, X_OK) == 0; }

Xvfb::Xvfb() {
  std::string failures;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const auto why = start(attempt);
    if (!why) return;
    failures += "attempt " + std::to_string(attempt) + ": " + *why + "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
  throw std::runtime_error("Xvfb did not start:\n" + failures);
}

Xvfb::~Xvfb() { stop(); }

std::optional<std::string> Xvfb::start(int attempt) {
  const auto log_path = m_logs.path() / ("xvfb-" + std::to_string(attempt) + ".log");
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return std::string("cannot create ") + log_path.string() + ": " + std::strerror(errno);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(log);
    return std::string("pipe2: ") + std::strerror(errno);
  }
  const std::string fd_text = std::to_string(kDisplayFd);
  // Without -noreset the server resets each time its last client leaves, and
  // a client that connects during the reset is refused: a test that opens a
  // display right after another connection closed (this helper's own check
  // included) failed that way about one time in ten.
  std::vector<std::string> argv_text{"Xvfb", "-displayfd", fd_text, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test process
    // has other threads. The server must not outlive a test process that
    // dies before its teardown (it would hold its display for good).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    if (fds[1] == kDisplayFd) {
      ::fcntl(kDisplayFd, F_SETFD, 0);
    } else {
      ::dup2(fds[1], kDisplayFd);
    }
    ::closefrom(kDisplayFd + 1);
    ::execv(kServer, argv.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return std::string("fork: ") + std::strerror(errno);
  }

  // The number arrives as "N\n", possibly in pieces; a signal may interrupt
  // any wait or read on the way.
  std::string text;
  std::optional<std::string> failure;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      failure = "no display number within " + std::to_string(kStartTimeout.count()) + " s";
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (ready == 0) continue;
    char chunk[64];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      failure = std::string("read: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      failure = "the server ended before it named its display";
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);

  if (!failure) {
    const std::string number = text.substr(0, text.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      failure = "not a display number: \"" + number + "\"";
    } else if (!accepts_clients(number, kStartTimeout)) {
      failure = "display :" + number + " accepts no clients";
    } else {
      m_pid = pid;
      m_display = ":" + number;
      return std::nullopt;
    }
  }
  ::kill(pid, SIGTERM);
  if (!reap(pid, kStopTimeout)) {
    ::kill(pid, SIGKILL);
    reap(pid, kStopTimeout);
  }
  return *failure + "\n" + read_text(log_path);
}

void Xvfb::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  if (!reap(m_pid, kStopTimeout)) {
    ::kill(m_pid, SIGKILL);
    reap(m_pid, kStopTimeout);
  }
  m_pid = -1;
}

}  // namespace lumisk::test
