/*
 * Implements the hardware monitoring commands and lists them in a table that pairs each command
 * name with its handler. Both start commands go through one helper and differ only in the VTS flag
 * and the log texts. The stop, the queries and the config update reach HardwareState through its
 * with function, while creating and deleting parameters is passed on to the shared batch
 * operations.
 */
#include "vts_parameters/controllers/hardware/hardware_commands.h"

#include <string_view>

#include "json/text_forms.h"
#include "runtime/log.h"
#include "vts_parameters/controllers/hardware/hardware_parameters.h"
#include "vts_parameters/controllers/hardware/manager.h"
#include "vts_parameters/core/batch_operations.h"

namespace lumisk {
namespace {

constexpr const char* kHardwareTag = "Hardware";

// Holds views, not copies, so the texts must outlive the call; both callers pass string literals.
struct StartTexts {
  std::string_view starting;
  std::string_view started;
  std::string_view failed;  // followed by the failed result's debug form
};

// Runs to its end without suspending and reports a failure twice: the log gets the debug form of
// the error, the caller its plain text.
CommandResult start(AppHandle app, Shared<HardwareState> state, bool vts_integration, const StartTexts& texts) {
  log("[Hardware] {}", texts.starting);
  // The manager is a local and is gone when this function returns; a later stop works through the
  // monitor kept in the state.
  auto manager = HardwareManager::create(std::move(app), std::move(state));
  // Set before start_monitoring, so the chosen mode is in place when monitoring begins.
  manager.vts_integration = vts_integration;
  if (auto started = manager.start_monitoring(); !started) {
    const auto text = started.error().text();
    log("[Hardware] {}: {}", texts.failed, json::debug_err(text));
    return command_error(text);
  }
  log("[Hardware] {}", texts.started);
  return ok_null();
}

CommandTask start_hardware_monitoring(AppHandle app, Shared<HardwareState> state) {
  co_return start(std::move(app), std::move(state), false,
                  {"Starting hardware monitoring (basic mode)", "Hardware monitoring started successfully",
                   "Failed to start hardware monitoring"});
}

CommandTask start_hardware_monitoring_with_vts(AppHandle app, Shared<HardwareState> state) {
  co_return start(
      std::move(app), std::move(state), true,
      {"Starting hardware monitoring with VTS integration", "Hardware monitoring with VTS started successfully",
       "Failed to start hardware monitoring with VTS"});
}

CommandTask stop_hardware_monitoring(Shared<HardwareState> state) {
  log("[Hardware] Stopping hardware monitoring");
  // Called whether or not a monitor is running; the command answers null in both cases.
  state->with([](HardwareState& s) { s.monitor.stop(); });
  log("[Hardware] Hardware monitoring stopped successfully");
  co_return ok_null();
}

CommandTask is_hardware_monitoring(Shared<HardwareState> state) {
  co_return Json(state->with([](const HardwareState& s) { return s.monitor.is_running(); }));
}

// Reads the flag stored in the state and does not probe for a GPU itself.
CommandTask get_gpu_availability(Shared<HardwareState> state) {
  co_return Json(state->with([](const HardwareState& s) { return s.gpu_available; }));
}

CommandTask get_hardware_data(Shared<HardwareState> state) {
  // The lambda returns by value, so the JSON is written from a copy after with has finished, not
  // from the live data.
  co_return state->with([](const HardwareState& s) { return s.current_data; }).write_json();
}

CommandTask get_hardware_config(Shared<HardwareState> state) {
  co_return state->with([](const HardwareState& s) { return s.config; }).write_json();
}

// Replaces the whole config without merging or checking fields, and does not itself restart the
// monitor.
CommandTask update_hardware_config(Shared<HardwareState> state, HardwareConfig config) {
  state->with([&](HardwareState& s) { s.config = config; });
  co_return ok_null();
}

// Not a coroutine: the parameter list is built at the call, and the task of the shared helper is
// returned as it is. The delete command works the same way but needs only the names.
CommandTask create_hardware_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return create_parameters_command(std::move(app), std::move(manager),
                                   HardwareParameterDefinitions::get_all_parameters(), std::string(kHardwareTag));
}

CommandTask delete_hardware_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return delete_parameters_command(std::move(app), std::move(manager), HardwareParameterDefinitions::parameter_names(),
                                   std::string(kHardwareTag));
}

}  // namespace

// The command names are strings independent of the function names, so renaming a handler leaves
// the name callers use unchanged.
std::vector<CommandRow> hardware_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_hardware_monitoring", &start_hardware_monitoring));
  rows.push_back(task_command("start_hardware_monitoring_with_vts", &start_hardware_monitoring_with_vts));
  rows.push_back(task_command("stop_hardware_monitoring", &stop_hardware_monitoring));
  rows.push_back(task_command("is_hardware_monitoring", &is_hardware_monitoring));
  rows.push_back(task_command("get_gpu_availability", &get_gpu_availability));
  rows.push_back(task_command("get_hardware_data", &get_hardware_data));
  rows.push_back(task_command("get_hardware_config", &get_hardware_config));
  // The only row that names an argument, because this handler alone takes something besides the
  // app handle and shared objects.
  rows.push_back(task_command("update_hardware_config", &update_hardware_config, {"config"}));
  rows.push_back(task_command("create_hardware_parameters", &create_hardware_parameters));
  rows.push_back(task_command("delete_hardware_parameters", &delete_hardware_parameters));
  return rows;
}

}  // namespace lumisk
