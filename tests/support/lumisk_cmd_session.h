// Runs the headless driver ($LUMISK_CMD, else build/lumisk-cmd) once over a
// list of request lines and collects what it wrote: answers and events as
// parsed JSON lines in arrival order, and its standard output and error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"

namespace lumisk::testing {

struct CmdTranscript {
  std::vector<Json> lines;  // {"id","ok"|"err"} and {"event","payload"}, in order
  std::vector<std::string> raw_lines;
  std::string stdout_text;
  std::string stderr_text;
  int exit_status = -1;

  // The answer line of request `id`, or null.
  Json answer(const Json& id) const;
  // The payloads of the events named `name`, in order.
  std::vector<Json> events(const std::string& name) const;
  // The payload texts of the events named `name`, exactly as written.
  std::vector<std::string> raw_events(const std::string& name) const;
};

struct CmdOptions {
  bool serial = true;
  std::vector<std::string> extra_args;
};

// Each element of `requests` is one input line, written as compact JSON.
// XDG_DATA_HOME points at a fresh folder under the test's temporary folder.
CmdTranscript run_lumisk_cmd(const std::vector<Json>& requests, const CmdOptions& options = {});

std::filesystem::path lumisk_cmd_path();

}  // namespace lumisk::testing
