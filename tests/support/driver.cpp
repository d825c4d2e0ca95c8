/*
 * Runs lumisk-cmd for a test, sends it lines of JSON and gathers what it writes. The constructor
 * spawns the child with pipes on descriptors 0 to 3 and starts three reader threads, which add to
 * m_output under m_mutex and signal m_changed. Waiting calls hand wait_for a predicate over
 * m_output; the plain getters query or copy it under the same lock. finish() closes the input,
 * waits for the exit and joins the readers, so output() is complete afterwards. run_driver strings
 * these steps together for tests that just send lines.
 */
#include "support/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "support/build_paths.h"
#include "support/child_process.h"

namespace lumisk::test {
namespace {

// A driver that ends early must fail its own test with a write error, not
// end the whole test binary with SIGPIPE.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> child_environment(const std::filesystem::path& data_home,
                                           const std::map<std::string, std::optional<std::string>>& changes) {
  // The test's own changes win, also over the data folder.
  auto all = changes;
  // emplace leaves an existing key alone, so even a nullopt entry, which removes the variable,
  // stays in force.
  all.emplace("XDG_DATA_HOME", data_home.string());
  return environment_with(all);
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps these ends out of other programs the test process starts. A stray copy of
  // the input's write end would keep the driver from seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only text ended by a newline is a line: "a\nb" gives "a" alone. count_lines keeps to the same
  // rule.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

std::size_t count_lines(const std::string& text, std::string_view line) {
  std::size_t n = 0;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    // Compares views into the text without copying lines, as wait_log repeats the whole count each
    // time its predicate runs.
    n += std::string_view(text).substr(start, nl - start) == line ? 1 : 0;
  }
  return n;
}

bool is_answer_of(const Json& line, const Json& id) {
  // The id alone is not enough: a line that repeats it without ok or err is not taken for the
  // answer.
  return line.is_object() && line.contains("id") && line["id"] == id && (line.contains("ok") || line.contains("err"));
}

}  // namespace

// ---- what the driver wrote ----

Json DriverOutput::answer(const Json& id) const {
  for (const auto& line : lines) {
    if (is_answer_of(line, id)) return line;
  }
  // Null stands for "no answer yet"; Driver::answer keeps waiting on it, and ok() and err() report
  // it as a failure.
  return nullptr;
}

std::vector<Json> DriverOutput::events(std::string_view name) const {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
  }
  return out;
}

std::vector<std::string> DriverOutput::event_names() const {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("event") && line["event"].is_string()) {
      out.push_back(line["event"].get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> DriverOutput::log_lines() const { return split_lines(out); }

std::size_t DriverOutput::count_log(std::string_view line) const { return count_lines(out, line); }

std::string call_line(std::string_view command, const Json& args, const Json& id) {
  Json line = Json::object();
  line["cmd"] = std::string(command);
  line["args"] = args;
  // A null id leaves the key out altogether, which makes a request without an id.
  if (!id.is_null()) line["id"] = id;
  return line.dump();
}

Json ok(const Json& answer) {
  if (answer.is_object() && answer.contains("ok")) return answer["ok"];
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with a null
  // value.
  ADD_FAILURE() << "expected an ok answer, got " << (answer.is_null() ? "no answer" : answer.dump());
  return nullptr;
}

Json err(const Json& answer) {
  if (answer.is_object() && answer.contains("err")) return answer["err"];
  ADD_FAILURE() << "expected an err answer, got " << (answer.is_null() ? "no answer" : answer.dump());
  return nullptr;
}

// ---- the process ----

std::filesystem::path Driver::path() {
  if (const char* cmd = std::getenv("LUMISK_CMD"); cmd != nullptr && *cmd != '\0') return cmd;
  return binary_dir() / "lumisk-cmd";
}

Driver::Driver(DriverOptions options) : m_options(std::move(options)) {
  ignore_sigpipe();
  if (m_options.data_home) {
    m_data_home = *m_options.data_home;
  } else {
    m_own_data_home.emplace();
    m_data_home = m_own_data_home->path();
  }

  int in[2], out[2], err[2], lines[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  make_pipe(lines);

  // The launcher's words come first, so a launcher "L x" with the argument "y" gives: L x, the
  // driver's path, --out-fd 3 y. argv[0] is then the launcher, and it must be a path, since
  // posix_spawn does not search PATH.
  std::vector<std::string> argv_text = m_options.launcher;
  for (const auto& a : {path().string(), std::string("--out-fd"), std::string("3")}) argv_text.push_back(a);
  for (const auto& a : m_options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  // The pointers go into argv_text, which must not change from here until the spawn; the same
  // holds for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(m_data_home, m_options.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, lines[1], 3);
  // File actions run in the order they were added. This one must follow the dup2 calls, because it
  // closes everything from 4 up, which can include the pipe ends they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(lines[1]);
  // A constructor that throws gets no destructor call, so the four ends the parent still holds are
  // closed here. The error text comes from rc, as posix_spawn returns the error number.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ::close(lines[0]);
    m_exited = true;
    throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  }
  m_stdin = in[1];
  m_readers.emplace_back([this, fd = out[0]] { read_loop(fd, &DriverOutput::out, false); });
  m_readers.emplace_back([this, fd = err[0]] { read_loop(fd, &DriverOutput::err, false); });
  // The null member pointer is not used, because json_lines sends the data down the other branch
  // of read_loop.
  m_readers.emplace_back([this, fd = lines[0]] { read_loop(fd, nullptr, true); });
}

Driver::~Driver() {
  if (!m_exited) {
    close_input();
    // Closed input gives the driver five seconds to end by itself before it is killed. The wait
    // after the kill collects it, so that no zombie stays behind.
    if (!wait_exit(std::chrono::seconds(5))) {
      ::kill(m_pid, SIGKILL);
      wait_exit(std::chrono::seconds(60));
    }
  }
  // The readers use m_output, m_mutex and m_changed, so they must end before those members are
  // destroyed.
  for (auto& t : m_readers) {
    if (t.joinable()) t.join();
  }
}

void Driver::read_loop(int fd, std::string DriverOutput::*text, bool json_lines) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard lock(m_mutex);
      if (json_lines) {
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
          // Blank lines are skipped. A line that is not JSON is kept as a discarded value, which
          // the lookups pass over through their is_object tests.
          if (nl > start) m_output.lines.push_back(Json::parse(pending.substr(start, nl - start), nullptr, false));
        }
        pending.erase(0, start);
      } else {
        (m_output.*text).append(chunk, static_cast<std::size_t>(n));
      }
    }
    m_changed.notify_all();
  }
  ::close(fd);
  {
    std::lock_guard lock(m_mutex);
    // A last line without a newline can only be recognised once the stream has ended, so it is
    // added here.
    if (json_lines && !pending.empty()) m_output.lines.push_back(Json::parse(pending, nullptr, false));
  }
  m_changed.notify_all();
}

void Driver::send(std::string_view line) {
  if (m_stdin < 0) throw std::runtime_error("the driver's input is closed");
  std::string text(line);
  text += '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  // One write may take less than the whole line, so the loop goes on from where it stopped.
  while (left > 0) {
    const ssize_t n = ::write(m_stdin, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error(std::string("lumisk-cmd stopped reading its input: ") + std::strerror(errno) +
                               "\nits standard error:\n" + output().err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

Json Driver::send_call(std::string_view command, Json args) {
  Json id = "c" + std::to_string(m_next_id++);
  send(call_line(command, args, id));
  return id;
}

Json Driver::call(std::string_view command, Json args, std::chrono::milliseconds timeout) {
  const Json id = send_call(command, std::move(args));
  Json found = answer(id, timeout);
  // Only a missing answer throws. An err answer is returned like an ok one, for the test to judge.
  if (found.is_null()) {
    throw std::runtime_error("no answer to " + std::string(command) + " (" + id.get<std::string>() + ") within " +
                             std::to_string(timeout.count()) + " ms\nits standard error:\n" + output().err);
  }
  return found;
}

void Driver::close_input() {
  if (m_stdin >= 0) ::close(m_stdin);
  m_stdin = -1;
}

bool Driver::wait_for(const std::function<bool(const DriverOutput&)>& predicate,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The predicate runs with m_mutex held, so it must work on its argument alone: calling output()
  // or events() in it would lock the mutex a second time.
  return m_changed.wait_for(lock, timeout, [&] { return predicate(m_output); });
}

Json Driver::answer(const Json& id, std::chrono::milliseconds timeout) const {
  Json found;
  // The result can be ignored: on a timeout the last look found nothing, so found is still null.
  wait_for(
      [&](const DriverOutput& o) {
        found = o.answer(id);
        return !found.is_null();
      },
      timeout);
  return found;
}

std::vector<Json> Driver::wait_events(std::string_view name, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::vector<Json> found;
  // On a timeout found keeps what the last look saw, possibly fewer than count events.
  wait_for(
      [&](const DriverOutput& o) {
        found = o.events(name);
        return found.size() >= count;
      },
      timeout);
  return found;
}

bool Driver::wait_log(std::string_view line, std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_for([&](const DriverOutput& o) { return o.count_log(line) >= count; }, timeout);
}

DriverOutput Driver::output() const {
  std::lock_guard lock(m_mutex);
  return m_output;
}

std::vector<Json> Driver::events(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  return m_output.events(name);
}

std::vector<std::string> Driver::log_lines() const {
  std::lock_guard lock(m_mutex);
  return m_output.log_lines();
}

std::size_t Driver::count_log(std::string_view line) const {
  std::lock_guard lock(m_mutex);
  return m_output.count_log(line);
}

std::vector<pid_t> Driver::zombie_children() const {
  std::vector<pid_t> out;
  std::error_code ec;
  // With ec given, a /proc that cannot be opened yields an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid …; comm may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // Reading starts after the last ')': "42 (a) b) Z 7 1" gives state Z and parent 7, whatever
    // the name holds.
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == m_pid && state == 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool Driver::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_exited = true;
      // A death by signal is reported the way shells do it, as 128 plus the signal number:
      // SIGKILL, 9, gives 137.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    // Any other error, such as ECHILD, means there is no child left to wait for. It counts as
    // ended, and m_status stays as it was.
    if (r < 0 && errno != EINTR) {
      m_exited = true;
      return true;
    }
    // Tested after waitpid, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Driver::finish() {
  close_input();
  // When the exit was already collected, the wait is skipped and the stored status is returned.
  if (!m_exited && !wait_exit(m_options.exit_timeout)) {
    m_timed_out = true;
    ::kill(m_pid, SIGKILL);
    wait_exit(std::chrono::seconds(60));
    // Replaces the 137 that wait_exit stores after the kill, so that a timeout does not look like
    // an ordinary death by signal.
    m_status = -1;
  }
  for (auto& t : m_readers) {
    if (t.joinable()) t.join();
  }
  return m_status;
}

DriverRun run_driver(const std::vector<std::string>& lines, DriverOptions options) {
  Driver driver(std::move(options));
  try {
    // The first failed send ends the loop, but the run still goes on to collect the exit code and
    // output.
    for (const auto& line : lines) driver.send(line);
  } catch (const std::runtime_error& e) {
    // The driver ended early; what it wrote tells the test why.
    ADD_FAILURE() << e.what();
  }
  DriverRun run;
  // finish() has to come before output(): only after its joins have the readers stored everything.
  run.exit_code = driver.finish();
  run.timed_out = driver.timed_out();
  // Assigns just the DriverOutput part of run, leaving exit_code and timed_out as set above.
  static_cast<DriverOutput&>(run) = driver.output();
  return run;
}

}  // namespace lumisk::test
