// The headless driver (lumisk-cmd) as a separate process, the way the page
// reaches the back end: requests go to its standard input, answers and events
// come back on its --out-fd 3, and its log lines on standard output and
// standard error, each pipe drained by a thread of its own. Every driver has
// a data folder of its own unless the test names one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/temp_dir.h"

namespace lumisk::test {

struct DriverOptions {
  // After "--out-fd 3": "--serial", "--list".
  std::vector<std::string> args;
  // A program (and its arguments) that the driver is started through and that
  // execs it in turn, e.g. nsenter into another network namespace; the driver
  // keeps the launcher's process id.
  std::vector<std::string> launcher;
  // Changes to the test's own environment for the driver: a value sets the
  // variable, nullopt removes it. Applied after `data_home`.
  std::map<std::string, std::optional<std::string>> env;
  // XDG_DATA_HOME; by default a fresh folder, removed with the driver.
  std::optional<std::filesystem::path> data_home;
  // How long `finish()` waits for the exit before it kills the driver.
  std::chrono::milliseconds exit_timeout{60000};
};

// What a driver wrote so far.
struct DriverOutput {
  std::vector<Json> lines;  // every --out-fd line in order; a line that is no JSON is a discarded value
  std::string out;          // standard output: the back end's log lines
  std::string err;          // standard error

  // The answer line whose "id" is `id` (a number or a text), or null.
  Json answer(const Json& id) const;
  // Payloads of the events named `name`, in order.
  std::vector<Json> events(std::string_view name) const;
  std::vector<std::string> event_names() const;
  // The complete lines of standard output, and how many are exactly `line`.
  std::vector<std::string> log_lines() const;
  std::size_t count_log(std::string_view line) const;
};

// One request line from a command name, its arguments and an optional id.
std::string call_line(std::string_view command, const Json& args, const Json& id = nullptr);

// The "ok" value of an answer line, or its "err" value; either one fails the
// current test when the line is not that kind of answer, and then gives null.
Json ok(const Json& answer);
Json err(const Json& answer);

class Driver {
 public:
  static constexpr std::chrono::milliseconds kTimeout{20000};

  // $LUMISK_CMD, else the driver in the build folder.
  static std::filesystem::path path();

  explicit Driver(DriverOptions options = {});
  // Closes the input and waits a little for the exit, then kills the driver.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends {"cmd", "args", "id"} with the next automatic id ("c0", "c1", …)
  // and waits for its answer line; throws when none comes within `timeout`.
  Json call(std::string_view command, Json args = Json::object(), std::chrono::milliseconds timeout = kTimeout);
  // The same without waiting: the request's id, for `answer`.
  Json send_call(std::string_view command, Json args = Json::object());
  // Writes one request line as it is (anything, also a line that is no JSON).
  void send(std::string_view line);
  void close_input();

  // Waits until `predicate` holds for the output so far, checked again as
  // more arrives; false when it still does not after `timeout`. The predicate
  // runs under the driver's lock: it must not call the driver.
  bool wait_for(const std::function<bool(const DriverOutput&)>& predicate,
                std::chrono::milliseconds timeout = kTimeout) const;
  // The answer line of `id` once it came; null after the timeout.
  Json answer(const Json& id, std::chrono::milliseconds timeout = kTimeout) const;
  // Waits for `count` events `name`; the payloads of all that came.
  std::vector<Json> wait_events(std::string_view name, std::size_t count,
                                std::chrono::milliseconds timeout = kTimeout) const;
  // Waits until `line` was logged `count` times in all.
  bool wait_log(std::string_view line, std::size_t count = 1, std::chrono::milliseconds timeout = kTimeout) const;

  DriverOutput output() const;
  std::vector<Json> events(std::string_view name) const;
  std::vector<std::string> log_lines() const;
  std::size_t count_log(std::string_view line) const;

  pid_t pid() const { return m_pid; }
  const std::filesystem::path& data_home() const { return m_data_home; }
  // The driver's children that have ended and were not waited for.
  std::vector<pid_t> zombie_children() const;

  // Closes the input and waits for the exit: the exit code, 128 + the signal
  // that ended it, or -1 when it was killed after `exit_timeout`.
  int finish();
  bool timed_out() const { return m_timed_out; }

 private:
  void read_loop(int fd, std::string DriverOutput::*text, bool json_lines);
  // True once the driver has ended and was waited for.
  bool wait_exit(std::chrono::milliseconds timeout);

  DriverOptions m_options;
  std::optional<TempDir> m_own_data_home;
  std::filesystem::path m_data_home;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_next_id = 0;
  bool m_exited = false;
  bool m_timed_out = false;
  int m_status = -1;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  DriverOutput m_output;
  std::vector<std::thread> m_readers;
};

// A whole run: every line sent, the input closed, the exit waited for.
struct DriverRun : DriverOutput {
  int exit_code = -1;
  bool timed_out = false;
};
DriverRun run_driver(const std::vector<std::string>& lines, DriverOptions options = {});

}  // namespace lumisk::test
