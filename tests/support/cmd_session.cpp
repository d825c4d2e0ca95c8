/*
 * Spawns lumisk-cmd on four pipes and exchanges lines of JSON with it. Three reader threads cut
 * the child's streams into lines, append them to one vector per stream under m_mutex and then
 * signal m_changed. A call writes a request under a fresh id and searches the collected lines for
 * that id, while the waits for events and log lines count matches in the same vectors until a
 * deadline. finish() closes the input, collects the child and joins the readers, in that order.
 */
#include "support/cmd_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

extern char** environ;

namespace lumisk::testing {
namespace {

std::string lumisk_cmd_path() {
  if (const char* env = std::getenv("LUMISK_CMD"); env && *env) return env;
  return std::string(LUMISK_BINARY_DIR) + "/lumisk-cmd";
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps the original pipe ends out of the child. If it held the write end of its
  // own input, it would not see end of file when finish() closes ours.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

CmdSession::CmdSession() {
  std::random_device rd;
  m_data_home = std::filesystem::temp_directory_path() / ("lumisk-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(m_data_home);

  int in[2], out[2], so[2], se[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(so);
  make_pipe(se);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, so[1], 1);
  posix_spawn_file_actions_adddup2(&actions, se[1], 2);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    // The inherited value is dropped so that the entry appended below is the only one.
    if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back("XDG_DATA_HOME=" + m_data_home.string());
  std::vector<char*> envp;
  // These pointers go into the strings of env_store, so it must be complete by now: a later
  // push_back could move them.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = lumisk_cmd_path();
  std::string a1 = "--out-fd", a2 = "3";
  char* argv[] = {path.data(), a1.data(), a2.data(), nullptr};
  const int rc = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(so[1]);
  ::close(se[1]);
  // posix_spawn returns an error number instead of setting errno, and zero means the child was
  // started.
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  m_stdin = in[1];
  ::signal(SIGPIPE, SIG_IGN);

  // The threads use this object and its vectors, so they have to be joined before it goes away;
  // finish() does that.
  m_readers.emplace_back([this, fd = out[0]] { read_lines(fd, m_out); });
  m_readers.emplace_back([this, fd = so[0]] { read_lines(fd, m_stdout); });
  m_readers.emplace_back([this, fd = se[0]] { read_lines(fd, m_stderr); });
}

CmdSession::~CmdSession() {
  // Without an earlier finish() the child is killed first, so that the waitpid in finish() does
  // not depend on it reacting to closed input.
  if (!m_finished) {
    ::kill(m_pid, SIGKILL);
    finish();
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_data_home, ignored);
}

int CmdSession::finish() {
  if (m_stdin >= 0) {
    ::close(m_stdin);
    m_stdin = -1;
  }
  // This is the raw status from waitpid, not the exit code: on Linux an exit code of 1 comes back
  // as 256.
  int status = 0;
  if (m_pid > 0) ::waitpid(m_pid, &status, 0);
  // The readers run on until end of file, so after the joins the vectors hold each complete line
  // the child wrote.
  for (auto& t : m_readers) {
    if (t.joinable()) t.join();
  }
  m_finished = true;
  return status;
}

void CmdSession::read_lines(int fd, std::vector<std::string>& into) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::vector<std::string> lines;
    // A read can end in mid-line. From "ab\ncd" this takes "ab" and leaves "cd" in pending for the
    // next read to continue.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
    if (!lines.empty()) {
      std::lock_guard lock(m_mutex);
      for (auto& l : lines) into.push_back(std::move(l));
    }
    m_changed.notify_all();
  }
  ::close(fd);
}

std::string CmdSession::send_call(std::string_view command, Json args) {
  const std::string id = "c" + std::to_string(m_next_id++);
  Json request = Json::object();
  request["cmd"] = std::string(command);
  request["args"] = std::move(args);
  request["id"] = id;
  std::string line = request.dump() + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // A pipe may take only part of the line, so the rest is written in further rounds.
  while (left > 0) {
    const ssize_t n = ::write(m_stdin, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("lumisk-cmd closed its input");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return id;
}

Json CmdSession::wait_answer(const std::string& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  Json found;
  const bool ok = m_changed.wait_for(lock, timeout, [&] {
    for (const auto& l : m_out) {
      // With exceptions off, text that is not JSON becomes a discarded value, which the is_object
      // test then passes over.
      Json j = Json::parse(l, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) {
        found = std::move(j);
        return true;
      }
    }
    return false;
  });
  if (!ok) throw std::runtime_error("no answer for " + id);
  return found;
}

Json CmdSession::call(std::string_view command, Json args, std::chrono::milliseconds timeout) {
  return wait_answer(send_call(command, std::move(args)), timeout);
}

std::vector<Json> CmdSession::out_lines() const {
  std::lock_guard lock(m_mutex);
  std::vector<Json> out;
  for (const auto& l : m_out) out.push_back(Json::parse(l, nullptr, false));
  return out;
}

std::vector<Json> CmdSession::events(std::string_view name) const {
  std::vector<Json> out;
  for (auto& j : out_lines()) {
    if (j.is_object() && j.contains("event") && j["event"] == name) out.push_back(j["payload"]);
  }
  return out;
}

std::vector<Json> CmdSession::wait_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto found = events(name);
    // At the deadline the events found so far are returned, which may be fewer than count; the
    // caller has to check the size.
    if (found.size() >= count || Clock::now() >= deadline) return found;
    std::unique_lock lock(m_mutex);
    // A signal can arrive after events() has released the mutex and before this wait starts. The
    // 20 ms limit makes the loop look again soon instead of sleeping on.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

std::vector<std::string> CmdSession::log_lines() const {
  std::lock_guard lock(m_mutex);
  return m_stdout;
}

std::vector<std::string> CmdSession::error_lines() const {
  std::lock_guard lock(m_mutex);
  return m_stderr;
}

std::size_t CmdSession::count_log(std::string_view line) const {
  std::size_t n = 0;
  // Only a whole line of standard output counts, not one that merely contains the text.
  for (const auto& l : log_lines()) n += (l == line) ? 1 : 0;
  return n;
}

bool CmdSession::wait_log(std::string_view line, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (count_log(line) >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(m_mutex);
    // Short for the same reason as in wait_events: the count is taken before the lock is held
    // again.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace lumisk::testing
