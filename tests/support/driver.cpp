#include "support/driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace lumisk::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("lumisk-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temp dir");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path driver_path() {
  if (const char* p = std::getenv("LUMISK_CMD"); p && *p) return p;
  return std::filesystem::path(LUMISK_BINARY_DIR) / "lumisk-cmd";
}

std::string call_line(const std::string& cmd, const Json& args, const Json& id) {
  Json line = Json::object();
  line["cmd"] = cmd;
  line["args"] = args;
  if (!id.is_null()) line["id"] = id;
  return line.dump();
}

namespace {

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

DriverRun run_driver(const std::vector<std::string>& input, const DriverOptions& options) {
  std::optional<TempDir> own_home;
  std::filesystem::path data_home;
  if (options.data_home) {
    data_home = *options.data_home;
  } else {
    own_home.emplace();
    data_home = own_home->path();
  }

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = data_home.string();
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const auto& k : options.unset_env) env.erase(k);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string exe = driver_path().string();
  std::vector<std::string> arg_strings{exe, "--out-fd", "3"};
  for (const auto& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2], res_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) ||
      ::pipe2(res_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::dup2(res_pipe[1], 3);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(res_pipe[1]);

  std::string to_write;
  for (const auto& line : input) to_write += line + "\n";
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  set_nonblock(in_fd);
  if (to_write.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }

  DriverRun run;
  std::string res_text;
  int fds[3] = {out_pipe[0], err_pipe[0], res_pipe[0]};
  std::string* sinks[3] = {&run.out, &run.err, &res_text};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int open_count = 3;
  while (open_count > 0) {
    std::vector<pollfd> pfds;
    for (int fd : fds) {
      if (fd >= 0) pfds.push_back({fd, POLLIN, 0});
    }
    if (in_fd >= 0) pfds.push_back({in_fd, POLLOUT, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    ::poll(pfds.data(), pfds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    for (auto& p : pfds) {
      if (p.fd == in_fd) {
        if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
          const ssize_t n = ::write(in_fd, to_write.data() + written, to_write.size() - written);
          if (n > 0) written += static_cast<std::size_t>(n);
          if (n < 0 && errno != EAGAIN) written = to_write.size();
          if (written >= to_write.size()) {
            ::close(in_fd);
            in_fd = -1;
          }
        }
        continue;
      }
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (int i = 0; i < 3; ++i) {
        if (fds[i] != p.fd) continue;
        char buf[65536];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(p.fd);
          fds[i] = -1;
          --open_count;
        }
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::istringstream lines(res_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    run.lines.push_back(Json::parse(line, nullptr, false));
  }
  return run;
}

Json DriverRun::answer(const Json& id) const {
  for (const auto& l : lines) {
    if (l.is_object() && l.contains("id") && l["id"] == id) return l;
  }
  return nullptr;
}

Json DriverRun::ok(const Json& id) const {
  const Json a = answer(id);
  EXPECT_TRUE(a.is_object() && a.contains("ok"))
      << "no ok answer for id " << id.dump() << "; got " << a.dump() << "\nstderr: " << err;
  return a.is_object() && a.contains("ok") ? a["ok"] : Json();
}

Json DriverRun::err_of(const Json& id) const {
  const Json a = answer(id);
  EXPECT_TRUE(a.is_object() && a.contains("err")) << "no err answer for id " << id.dump() << "; got " << a.dump();
  return a.is_object() && a.contains("err") ? a["err"] : Json();
}

std::vector<Json> DriverRun::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& l : lines) {
    if (l.is_object() && l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
  }
  return out;
}

std::vector<std::string> DriverRun::event_names() const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.is_object() && l.contains("event")) out.push_back(l["event"].get<std::string>());
  }
  return out;
}

std::vector<std::string> DriverRun::out_lines() const {
  std::vector<std::string> out;
  std::istringstream s(this->out);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

}  // namespace lumisk::test
