// Runs the headless driver (lumisk-cmd) as a separate process, the way the
// page would reach the back end, and collects what it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace lumisk::test {

// A fresh directory under the system temp folder, removed on destruction.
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

struct DriverOptions {
  std::vector<std::string> args;                   // extra driver arguments, e.g. "--serial"
  std::map<std::string, std::string> env;          // set (or, with an empty value, kept empty) for the child
  std::vector<std::string> unset_env;              // removed from the child's environment
  std::optional<std::filesystem::path> data_home;  // XDG_DATA_HOME; default: a fresh temp dir
  std::chrono::milliseconds timeout{60000};
};

struct DriverRun {
  std::vector<Json> lines;  // every JSON line from --out-fd, in order
  std::string out;          // the back end's standard output (log lines)
  std::string err;          // its standard error
  int exit_code = -1;
  bool timed_out = false;

  // The answer line whose id is `id` (number or string), or null.
  Json answer(const Json& id) const;
  // The "ok"/"err" value of that answer; fails the current test if absent.
  Json ok(const Json& id) const;
  Json err_of(const Json& id) const;
  // Payloads of the events named `name`, in order.
  std::vector<Json> events(const std::string& name) const;
  // Names of every event, in order.
  std::vector<std::string> event_names() const;
  std::vector<std::string> out_lines() const;
};

// Path of the driver binary: $LUMISK_CMD, else build/lumisk-cmd.
std::filesystem::path driver_path();

// Feeds `input` (one request per element) on standard input, closes it and
// waits for the driver to exit.
DriverRun run_driver(const std::vector<std::string>& input, const DriverOptions& options = {});

// Convenience: one request line from a command name and its arguments.
std::string call_line(const std::string& cmd, const Json& args, const Json& id = nullptr);

}  // namespace lumisk::test
