#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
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
// A loaded machine can take a while to bring a server up.
constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kStopTimeout{10};
// The display numbers tried, upwards: clear of the low ones that desktop
// sessions take.
constexpr int kFirstDisplay = 20;
constexpr int kDisplays = 200;

// The process listening on display `number`'s socket file, or with
// `abstract` on its abstract socket of this network namespace; none when
// nothing does (yet). A bare connect, not Xlib's: a server that is going
// away must not take the test process with it through Xlib's fatal I/O
// error.
std::optional<pid_t> listener(int number, bool abstract) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  std::optional<pid_t> found;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    found = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
  }
  ::close(fd);
  return found;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the server printed when it found its display number in use: a lock
// file of a live server, or the display's sockets taken.
bool says_display_taken(const std::string& log) {
  return log.find("Server is already active for display") != std::string::npos ||
         log.find("server already running") != std::string::npos;
}

}  // namespace

bool Xvfb::installed() { return ::access(kServer, X_OK) == 0; }

Xvfb::Xvfb() {
  std::string failures;
  int failed = 0;
  for (int number = kFirstDisplay; number < kFirstDisplay + kDisplays && failed < kAttempts; ++number) {
    bool taken = false;
    const auto why = start(number, taken);
    if (!why) return;
    if (taken) continue;
    ++failed;
    failures += "display :" + std::to_string(number) + ": " + *why + "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * failed));
  }
  if (failed < kAttempts) failures += "every display from :" + std::to_string(kFirstDisplay) + " on is taken\n";
  throw std::runtime_error("Xvfb did not start:\n" + failures);
}

Xvfb::~Xvfb() {
  stop();
  release_held_lock();
}

std::optional<std::string> Xvfb::start(int number, bool& taken) {
  const std::string name = ":" + std::to_string(number);
  // A server that takes no lock file (one started with -displayfd) in
  // another network namespace shows only in the socket file.
  if (const auto other = listener(number, false)) {
    taken = true;
    return "process " + std::to_string(*other) + " serves the display";
  }
  const auto log_path = m_logs.path() / ("xvfb-" + std::to_string(number) + ".log");
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return std::string("cannot create ") + log_path.string() + ": " + std::strerror(errno);
  // A number of its own: with an explicit display (and no -displayfd) the
  // server takes the display's lock file, /tmp/.X<n>-lock, at once or gives
  // up. Lock files are seen from every network namespace, where the
  // display's abstract socket, which decides the number -displayfd picks,
  // is not: a server started in another namespace would pick the same
  // number, replace the socket file in /tmp/.X11-unix and share
  // /var/lib/xkb/server-<n>.xkm with this one.
  //
  // Without -noreset the server resets each time its last client leaves, and
  // a client that connects during the reset is refused: a test that opens a
  // display right after another connection closed (this helper's own check
  // included) failed that way about one time in ten.
  std::vector<std::string> argv_text{"Xvfb", name, "-nolisten", "tcp", "-noreset"};
  // A server started again on the number that kill() kept: the lock stays
  // this process's, so no other test's server can take the number between
  // the two. Only root's servers may run without their own lock.
  if (m_holds_lock && ::getuid() == 0) argv_text.push_back("-nolock");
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
    ::closefrom(3);
    ::execv(kServer, argv.data());
    ::_exit(127);
  }
  ::close(log);
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);

  // Ready once this server listens on the display's abstract socket, the
  // one clients in this namespace reach first, and Xlib can open it.
  std::optional<std::string> failure;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ended = true;
      failure = "the server ended before it accepted clients";
      taken = says_display_taken(read_text(log_path));
      break;
    }
    if (const auto server = listener(number, true)) {
      if (*server != pid) {
        failure = "process " + std::to_string(*server) + " serves the display";
        taken = true;
        break;
      }
      if (Display* display = XOpenDisplay(name.c_str())) {
        XCloseDisplay(display);
        m_pid = pid;
        m_display = name;
        return std::nullopt;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = "the display accepted no clients within " + std::to_string(kStartTimeout.count()) + " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    if (!reap(pid, kStopTimeout)) {
      ::kill(pid, SIGKILL);
      reap(pid, kStopTimeout);
    }
  }
  return *failure + "\n" + read_text(log_path);
}

void Xvfb::stop() {
  if (m_pid <= 0) return;
  // On SIGTERM the server removes its lock file and socket file.
  ::kill(m_pid, SIGTERM);
  if (!reap(m_pid, kStopTimeout)) {
    ::kill(m_pid, SIGKILL);
    reap(m_pid, kStopTimeout);
  }
  m_pid = -1;
}

void Xvfb::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(m_pid, kStopTimeout);
  // Only files that are still this server's: another server may have taken
  // the number since.
  const std::string number = m_display.substr(1);
  const std::filesystem::path lock = "/tmp/.X" + number + "-lock";
  const std::string owner = read_text(lock);
  const int owner_pid = std::atoi(owner.c_str());
  if (m_holds_lock && owner_pid == ::getpid()) {
    // Started again without a lock of its own: the number is still held.
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
  } else if (owner_pid == m_pid) {
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
    // The number stays this test's until restart(): a server of another
    // test process that took it meanwhile would be the one the clients of
    // this display reach again. The lock names this process, which lives,
    // so every X server leaves the number alone.
    const std::filesystem::path held = lock.string() + ".held";
    {
      std::ofstream out(held, std::ios::trunc);
      out << fmt::format("{:>10}\n", ::getpid());
    }
    std::filesystem::rename(held, lock, ignored);
    m_holds_lock = !ignored;
  }
  m_pid = -1;
}

void Xvfb::release_held_lock() {
  if (!m_holds_lock) return;
  m_holds_lock = false;
  const std::filesystem::path lock = "/tmp/.X" + m_display.substr(1) + "-lock";
  if (std::atoi(read_text(lock).c_str()) == ::getpid()) {
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
  }
}

void Xvfb::restart() {
  stop();
  // As root the new server runs under the lock kept by kill(); elsewhere the
  // number is freed first, and another server may take it in between.
  if (::getuid() != 0) release_held_lock();
  const int number = std::atoi(m_display.c_str() + 1);
  std::string failures;
  for (int failed = 1; failed <= kAttempts; ++failed) {
    bool taken = false;
    const auto why = start(number, taken);
    if (!why) return;
    failures += *why + "\n";
    if (taken) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * failed));
  }
  throw std::runtime_error("Xvfb did not start again on " + m_display + ":\n" + failures);
}

}  // namespace lumisk::test
