#include "support/driver_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lumisk::testing {
namespace {

std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value) {
      vars[key] = *value;
    } else {
      vars.erase(key);
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

}  // namespace

std::filesystem::path DriverProcess::driver_path() {
  if (const char* cmd = std::getenv("LUMISK_CMD"); cmd != nullptr && *cmd != '\0') return cmd;
  return std::filesystem::path(LUMISK_BINARY_DIR) / "lumisk-cmd";
}

DriverProcess::DriverProcess(DriverOptions options) {
  int in[2], out[2], err[2], events[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  make_pipe(events);

  std::vector<std::string> argv_text{driver_path().string(), "--out-fd", "3"};
  for (auto& a : options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = build_env(options.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, events[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(events[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ::close(events[0]);
    throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  }
  m_stdin = in[1];
  m_readers.emplace_back([this, fd = out[0]] { read_loop(fd, &m_stdout, false); });
  m_readers.emplace_back([this, fd = err[0]] { read_loop(fd, &m_stderr, false); });
  m_readers.emplace_back([this, fd = events[0]] { read_loop(fd, &m_out, true); });
}

DriverProcess::~DriverProcess() {
  if (!m_exited) finish(std::chrono::seconds(5));
  for (auto& t : m_readers) {
    if (t.joinable()) t.join();
  }
}

void DriverProcess::read_loop(int fd, std::string* buffer, bool json_lines) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(m_mutex);
    buffer->append(chunk, static_cast<std::size_t>(n));
    if (json_lines) {
      std::size_t nl;
      while ((nl = buffer->find('\n')) != std::string::npos) {
        m_lines.push_back(Json::parse(buffer->substr(0, nl), nullptr, false));
        buffer->erase(0, nl + 1);
      }
    }
    m_changed.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(m_mutex);
  m_changed.notify_all();
}

void DriverProcess::send(const Json& request) {
  std::string line = request.dump() + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(m_stdin, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("driver stdin closed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void DriverProcess::close_input() {
  if (m_stdin >= 0) ::close(m_stdin);
  m_stdin = -1;
}

std::optional<Json> DriverProcess::wait_for(const std::function<bool(const Json&)>& pred,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  std::optional<Json> found;
  m_changed.wait_for(lock, timeout, [&] {
    for (const auto& line : m_lines) {
      if (pred(line)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Json> DriverProcess::answer(const Json& id, std::chrono::milliseconds timeout) {
  return wait_for([&](const Json& line) { return line.is_object() && line.contains("id") && line["id"] == id; },
                  timeout);
}

int DriverProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  if (m_exited) return m_status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) break;
    if (r < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_exited = true;
      m_status = -1;
      return m_status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_exited = true;
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto& t : m_readers) {
    if (t.joinable()) t.join();
  }
  return m_status;
}

std::string DriverProcess::stdout_text() const {
  std::lock_guard lock(m_mutex);
  return m_stdout;
}
std::string DriverProcess::stderr_text() const {
  std::lock_guard lock(m_mutex);
  return m_stderr;
}
std::vector<Json> DriverProcess::out_lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

Json DriverRun::answer(const Json& id) const {
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("id") && line["id"] == id) return line;
  }
  return Json();
}

DriverRun run_driver(const std::vector<Json>& requests, DriverOptions options) {
  DriverProcess driver(std::move(options));
  for (const auto& r : requests) driver.send(r);
  DriverRun run;
  run.status = driver.finish();
  run.stdout_text = driver.stdout_text();
  run.stderr_text = driver.stderr_text();
  run.lines = driver.out_lines();
  return run;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumisk-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::vector<pid_t> zombie_children(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && state == 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace lumisk::testing
