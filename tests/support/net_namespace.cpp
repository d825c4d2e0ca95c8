#include "support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace lumisk::test {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kShell = "/bin/sh";
constexpr std::chrono::seconds kStopTimeout{10};

std::optional<std::string> ip_tool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return std::nullopt;
}

// Runs argv to its end with no output; its exit code, -1 when it did not run.
int run_quietly(const std::vector<std::string>& argv_text) {
  std::vector<char*> argv;
  auto copy = argv_text;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> NetNamespace::unavailable() {
  for (const char* tool : {kUnshare, kNsenter, kShell}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  const auto ip = ip_tool();
  if (!ip) return std::string("the ip tool (iproute2) is missing");
  if (run_quietly({kUnshare, "--net", "--mount", "--", kShell, "-c",
                   "\"$0\" link set lo up && /usr/bin/mount --bind /dev/null /etc/hosts", *ip}) != 0) {
    return std::string("a private network and mount namespace (unshare --net --mount) is not permitted here");
  }
  return std::nullopt;
}

NetNamespace::NetNamespace(const std::string& hosts) : m_hosts(m_dir.path() / "hosts") {
  {
    std::ofstream out(m_hosts, std::ios::binary);
    out << hosts;
    if (!out) throw std::runtime_error("cannot write " + m_hosts.string());
  }
  const auto ip = ip_tool();
  if (!ip) throw std::runtime_error("the ip tool (iproute2) is missing");
  // The holder brings loopback up, says so on the pipe and then only waits.
  std::vector<std::string> argv_text{
      kUnshare, "--net", "--", kShell, "-c", "\"$0\" link set lo up && echo up && exec sleep 1000000", *ip};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The holder must not outlive a test process that dies first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(ready[1], 1);
    ::execv(kUnshare, argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  m_pid = pid;
  char buffer[8] = {};
  ssize_t got = 0;
  while ((got = ::read(ready[0], buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (got <= 0 || buffer[0] != 'u') {
    ::kill(m_pid, SIGKILL);
    reap(m_pid, kStopTimeout);
    m_pid = -1;
    throw std::runtime_error("the network namespace did not come up");
  }
}

NetNamespace::~NetNamespace() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(m_pid, kStopTimeout);
}

std::vector<std::string> NetNamespace::launcher() const {
  return {kNsenter,
          "--net=/proc/" + std::to_string(m_pid) + "/ns/net",
          "--",
          kUnshare,
          "--mount",
          "--",
          kShell,
          "-c",
          "/usr/bin/mount --bind \"$0\" /etc/hosts && exec \"$@\"",
          m_hosts.string()};
}

void NetNamespace::run_inside(const std::function<void()>& job) const {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      const int ns = ::open(("/proc/" + std::to_string(m_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) throw std::runtime_error(std::string("cannot open the namespace: ") + std::strerror(errno));
      const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
      ::close(ns);
      if (!joined) throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
      job();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lumisk::test
