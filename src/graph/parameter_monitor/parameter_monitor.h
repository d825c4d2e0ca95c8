// The VTube Studio parameter monitor. The back end cannot read VTube Studio
// itself: every 250 ms a running monitor emits one
// "vts_parameter_monitor_batch_request" {parameter_names, request_id} listing
// its names; the page asks VTube Studio and hands each answer back through
// `handle_vts_parameter_response`, which only the application-wide instance
// receives. A value that moved by more than 0.001 is reported to the page
// ("parameter_value_changed") and posted to the current graph processor.
//
// Two instances exist: the application-wide one (its commands are in
// graph/commands) and each graph processor's own, kept in step with the
// active parameter trigger nodes.
//
// A handle: copies share the name table and the running state. All methods
// are thread-safe and never suspend; the polling runs as its own task on the
// runtime's pollers' thread under a run gate, whose stop wakes it at once,
// and a stop followed at once by a start retires the old task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/background.h"
#include "runtime/guarded.h"

namespace lumisk {

// One answer from the page, and the record `get_current_parameter_value`
// answers; JSON keys in declared order.
struct ParameterValueReport {
  std::string parameter_name;
  double value = 0.0;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;

  Json to_json() const;
};

struct MonitoredParameter {
  double value = 0.0;  // of the last answer; 0.0 when added
  std::chrono::system_clock::time_point last_update{};
  std::uint64_t update_count = 0;
  std::optional<ParameterValueReport> last_report;  // none until an answer came
};

class ParameterMonitor {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{250};
  static constexpr double kChangeThreshold = 0.001;

  explicit ParameterMonitor(AppHandle app);

  // Starts polling unless running; completes without waiting for a tick.
  std::expected<void, std::string> start() const;
  // Ends the run (the task's wait ends at once); names stay.
  std::expected<void, std::string> stop() const;
  bool is_running() const;

  std::expected<void, std::string> add_parameter(const std::string& name) const;
  std::expected<void, std::string> remove_parameter(const std::string& name) const;
  std::vector<std::string> get_monitored_parameters() const;
  // The last answer stored for a monitored name.
  std::optional<ParameterValueReport> last_report(const std::string& name) const;

  // Stores the answer for a monitored name; reports a change of more than
  // 0.001. Names not monitored are ignored.
  std::expected<void, std::string> handle_parameter_response(const ParameterValueReport& report) const;

 private:
  using Table = std::unordered_map<std::string, MonitoredParameter>;

  AppHandle m_app;
  Shared<Table> m_values;
  RunGate m_gate;
};

}  // namespace lumisk
