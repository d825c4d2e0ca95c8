// Commands of the application-wide parameter monitor. The page starts it,
// names the parameters to watch and hands back every value VTube Studio
// reports, whichever monitor asked for it.
#include "graph/commands/graph_commands.h"
#include "graph/parameter_monitor/parameter_monitor.h"
#include "graph/types/blank_text.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using MonitorState = Shared<std::optional<ParameterMonitor>>;

constexpr std::string_view kMonitorNotInitialized = "Parameter monitor not initialized";
constexpr std::string_view kEmptyName = "Parameter name cannot be empty";

// The first call creates the monitor; later calls find it still in the slot and start the same one
// again, since no command here empties the slot.
CommandTask start_parameter_monitoring(AppHandle app, MonitorState state) {
  // Copies the monitor out, so start() runs outside the callback. The other commands work on the
  // slot's own object, so this relies on copies sharing one running state.
  ParameterMonitor monitor = state->with([&](std::optional<ParameterMonitor>& slot) {
    if (!slot) slot.emplace(app);
    return *slot;
  });
  if (auto started = monitor.start(); !started) co_return command_error(std::move(started.error()));
  log("[ParameterMonitoring] Parameter monitoring started");
  co_return ok_null();
}

CommandTask stop_parameter_monitoring(MonitorState state) {
  // Held until the coroutine ends, so the slot stays locked while stop() runs.
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kMonitorNotInitialized));
  // The monitor stays in the slot after a stop, so the commands below still reach it instead of
  // reporting it as not initialized.
  if (auto stopped = (*slot)->stop(); !stopped) co_return command_error(std::move(stopped.error()));
  log("[ParameterMonitoring] Parameter monitoring stopped");
  co_return ok_null();
}

CommandTask add_parameter_to_monitor(MonitorState state, std::string parameter_name) {
  // Checked before the slot, so a blank name gets kEmptyName even when no monitor exists yet.
  if (is_blank_text(parameter_name)) co_return command_error(std::string(kEmptyName));
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kMonitorNotInitialized));
  co_return ok_null_or_error((*slot)->add_parameter(parameter_name));
}

// Unlike adding, this has no blank check: the name goes to the monitor as given.
CommandTask remove_parameter_from_monitor(MonitorState state, std::string parameter_name) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kMonitorNotInitialized));
  co_return ok_null_or_error((*slot)->remove_parameter(parameter_name));
}

CommandTask get_monitored_parameters(MonitorState state) {
  auto slot = state->lock();
  // Before the first start this answers an empty array, not an error.
  if (!slot->has_value()) co_return Json::array();
  co_return Json((*slot)->get_monitored_parameters());
}

CommandTask is_parameter_monitoring_running(MonitorState state) {
  auto slot = state->lock();
  // The has_value test comes first, so an empty slot answers false without being dereferenced.
  co_return Json(slot->has_value() && (*slot)->is_running());
}

CommandTask handle_vts_parameter_response(MonitorState state, std::string parameter_name, double value, double min,
                                          double max, double default_value) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kMonitorNotInitialized));
  // The four doubles go in by position (value, min, max, default), so swapping two of them would
  // still compile.
  co_return ok_null_or_error((*slot)->handle_parameter_response(
      ParameterValueReport{std::move(parameter_name), value, min, max, default_value}));
}

// The page stores the answer as the parameter's value, so it is the last
// report the monitor holds for the name when there is one.
CommandTask get_current_parameter_value(MonitorState state, std::string parameter_name) {
  if (is_blank_text(parameter_name)) co_return command_error(std::string(kEmptyName));
  log("[Commands] Immediate parameter value request for: {}", parameter_name);
  // An empty slot and a name without a report both give none here, so this command needs no
  // started monitor.
  std::optional<ParameterValueReport> stored = state->with(
      [&](std::optional<ParameterMonitor>& slot) { return slot ? slot->last_report(parameter_name) : std::nullopt; });
  // A name without a report reads as value 0 in the range 0 to 1 with default 0.
  ParameterValueReport report = stored.value_or(ParameterValueReport{parameter_name, 0.0, 0.0, 1.0, 0.0});
  // The answer carries the name exactly as the caller wrote it, whatever the stored report holds.
  report.parameter_name = parameter_name;
  co_return report.to_json();
}

}  // namespace

// The braces list the argument keys in the order of the function's parameters; the app handle and
// the monitor state get no key.
std::vector<CommandRow> parameter_monitor_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_parameter_monitoring", &start_parameter_monitoring));
  rows.push_back(task_command("stop_parameter_monitoring", &stop_parameter_monitoring));
  rows.push_back(task_command("add_parameter_to_monitor", &add_parameter_to_monitor, {"parameterName"}));
  rows.push_back(task_command("remove_parameter_from_monitor", &remove_parameter_from_monitor, {"parameterName"}));
  rows.push_back(task_command("get_monitored_parameters", &get_monitored_parameters));
  rows.push_back(task_command("is_parameter_monitoring_running", &is_parameter_monitoring_running));
  rows.push_back(task_command("handle_vts_parameter_response", &handle_vts_parameter_response,
                              {"parameterName", "value", "min", "max", "defaultValue"}));
  rows.push_back(task_command("get_current_parameter_value", &get_current_parameter_value, {"parameterName"}));
  return rows;
}

}  // namespace lumisk
