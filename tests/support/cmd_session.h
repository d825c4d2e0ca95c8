// A live lumisk-cmd process for tests that drive the back end from outside:
// requests go in on its standard input, answers and events are read from its
// --out-fd, and its log lines from standard output and standard error, each
// collected by a thread of its own. The data folder is a fresh temporary
// folder (XDG_DATA_HOME).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"

namespace lumisk::testing {

class CmdSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  CmdSession();
  ~CmdSession();
  CmdSession(const CmdSession&) = delete;
  CmdSession& operator=(const CmdSession&) = delete;

  // Sends {"cmd", "args", "id"} and waits for its answer line
  // ({"id":..,"ok":..} or {"id":..,"err":..}).
  Json call(std::string_view command, Json args = Json::object(), std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends without waiting; returns the request id.
  std::string send_call(std::string_view command, Json args = Json::object());
  Json wait_answer(const std::string& id, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Payloads of every event `name` received so far, in order.
  std::vector<Json> events(std::string_view name) const;
  // Waits until at least `count` events `name` have arrived; their payloads.
  std::vector<Json> wait_events(std::string_view name, std::size_t count,
                                std::chrono::milliseconds timeout = kDefaultTimeout);
  // All out-fd lines (answers and events) in arrival order.
  std::vector<Json> out_lines() const;

  std::vector<std::string> log_lines() const;
  std::size_t count_log(std::string_view line) const;
  // Waits until `line` has been logged `count` times in all.
  bool wait_log(std::string_view line, std::size_t count = 1, std::chrono::milliseconds timeout = kDefaultTimeout);
  std::vector<std::string> error_lines() const;

  pid_t pid() const { return m_pid; }
  // Closes standard input and waits for the exit status.
  int finish();

 private:
  void read_lines(int fd, std::vector<std::string>& into);

  pid_t m_pid = -1;
  int m_stdin = -1;
  std::filesystem::path m_data_home;
  int m_next_id = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_out;
  std::vector<std::string> m_stdout;
  std::vector<std::string> m_stderr;
  std::vector<std::thread> m_readers;
  bool m_finished = false;
};

}  // namespace lumisk::testing
