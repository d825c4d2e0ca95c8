// Runs the headless driver (lumisk-cmd) as a separate process for end-to-end
// tests: requests go to its stdin, answers and events are read from its
// --out-fd 3, and its stdout and stderr (the back end's log lines) are kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace lumisk::testing {

struct DriverOptions {
  std::vector<std::string> args;  // after "--out-fd 3"
  // Changes to the test's own environment; nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
};

class DriverProcess {
 public:
  // $LUMISK_CMD, else the driver in the build folder.
  static std::filesystem::path driver_path();

  explicit DriverProcess(DriverOptions options);
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // Writes one request line.
  void send(const Json& request);
  void close_input();

  // The first output line (answer or event) that satisfies `pred`.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The answer line whose "id" is `id`.
  std::optional<Json> answer(const Json& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Closes stdin and waits for the exit status (-1: killed after the timeout).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string stdout_text() const;
  std::string stderr_text() const;
  std::vector<Json> out_lines() const;

 private:
  void read_loop(int fd, std::string* buffer, bool json_lines);

  pid_t m_pid = -1;
  int m_stdin = -1;
  bool m_exited = false;
  int m_status = -1;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_stdout, m_stderr, m_out;
  std::vector<Json> m_lines;
  std::vector<std::thread> m_readers;
};

// Sends `requests` one per line, closes stdin and waits for the exit.
struct DriverRun {
  int status = -1;
  std::string stdout_text, stderr_text;
  std::vector<Json> lines;
  // The answer with this id (a null Json if there is none).
  Json answer(const Json& id) const;
};
DriverRun run_driver(const std::vector<Json>& requests, DriverOptions options = {});

// A temporary folder removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The ids of processes whose parent is `parent` and that are zombies.
std::vector<pid_t> zombie_children(pid_t parent);

}  // namespace lumisk::testing
