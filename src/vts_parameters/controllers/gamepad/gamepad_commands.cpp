/*
 * Turns the page's gamepad calls into work on the shared GamepadState and on the parameter batches
 * of core. The start commands hand the state to a one-shot GamepadManager; the query commands copy
 * what they need under the lock and build their answer once it is released. Creating and deleting
 * parameters touches no gamepad state and goes straight to the shared batch helpers.
 * gamepad_commands() binds each function to the name the page calls.
 */
#include "vts_parameters/controllers/gamepad/gamepad_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "json/text_forms.h"
#include "runtime/log.h"
#include "vts_parameters/controllers/gamepad/gamepad_manager.h"
#include "vts_parameters/controllers/gamepad/gamepad_parameters.h"
#include "vts_parameters/core/batch_operations.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using State = Shared<GamepadState>;
using Manager = Shared<VTSParameterManager>;

constexpr std::string_view kGamepadTag = "Gamepad";

std::string not_found(std::string_view id) { return fmt::format("Gamepad '{}' not found", id); }

// An Off start does not switch injection off: when a monitor already runs, start_monitoring()
// leaves its setting as it is. A thread that cannot be started throws out of the call, so neither
// the success line nor ok_null() is reached.
CommandTask start_gamepad_monitoring(AppHandle app, State state) {
  log("[Gamepad] Starting gamepad monitoring (basic mode)");
  GamepadManager(app, state, VtsIntegration::Off).start_monitoring();
  log("[Gamepad] Gamepad monitoring started successfully");
  co_return ok_null();
}

CommandTask start_gamepad_monitoring_with_vts(AppHandle app, State state) {
  log("[Gamepad] Starting gamepad monitoring with VTS integration");
  GamepadManager(app, state, VtsIntegration::On).start_monitoring();
  log("[Gamepad] Gamepad monitoring with VTS started successfully");
  co_return ok_null();
}

// Ends only the run. The records and the selection stay, so the list and data commands keep
// answering with the last values until the next monitor's scan clears the records.
CommandTask stop_gamepad_monitoring(State state) {
  log("[Gamepad] Stopping gamepad monitoring");
  state->with([](GamepadState& s) {
    // Ends the running monitor's run: it ends within its pass, and a start
    // right after this begins a fresh one.
    s.monitor->stop();
    log("[Gamepad] Gamepad monitoring stopped successfully");
  });
  co_return ok_null();
}

CommandTask get_gamepad_list(State state) {
  co_return gamepad_list_json(state->with([](GamepadState& s) { return s.gamepad_list(); }));
}

CommandTask get_gamepad_data(State state, std::string gamepad_id) {
  auto data = state->with([&](GamepadState& s) { return s.get_gamepad_data(gamepad_id); });
  // An unknown id answers null here, while selecting it or injecting from it is an error.
  co_return data ? json::write(*data) : Json(nullptr);
}

CommandTask set_selected_gamepad(State state, std::optional<std::string> gamepad_id) {
  log("[Gamepad] Setting selected gamepad to: {}", json::debug_opt_str(gamepad_id));
  const bool found = state->with([&](GamepadState& s) {
    // An absent id clears the selection. Checking and storing under one lock keeps the monitor
    // from erasing the pad between the two.
    if (gamepad_id && !s.gamepads.contains(*gamepad_id)) return false;
    s.selected_gamepad_id = gamepad_id;
    log("[Gamepad] Selected gamepad updated successfully");
    return true;
  });
  // `found` is false only when an id was given, so the dereference has a value.
  if (!found) co_return command_error(not_found(*gamepad_id));
  co_return ok_null();
}

// Sends once from the stored record, whether or not the monitor runs, and returns a failed send as
// an error; the monitor's own injection discards that result.
CommandTask inject_gamepad_parameters(AppHandle app, State state, std::string gamepad_id) {
  auto data = state->with([&](GamepadState& s) { return s.get_gamepad_data(gamepad_id); });
  if (!data) co_return command_error(not_found(gamepad_id));
  const auto values = GamepadParameterDefinitions::gamepad_data_to_parameter_values(*data);
  auto sent = emit_parameter_request(app, inject_request(values, {InjectType::InjectParameterValues, false,
                                                                  InjectMode::Omitted, InjectValueForm::Full}));
  if (!sent) co_return command_error(std::move(sent.error()));
  co_return ok_null();
}

CommandTask create_gamepad_parameters(AppHandle app, Manager manager) {
  return create_parameters_command(std::move(app), std::move(manager),
                                   GamepadParameterDefinitions::get_all_parameters(), std::string(kGamepadTag));
}

CommandTask delete_gamepad_parameters(AppHandle app, Manager manager) {
  std::vector<std::string> names;
  // Taken from the same definitions as the create command, so both cover the same names.
  for (auto& parameter : GamepadParameterDefinitions::get_all_parameters())
    names.push_back(std::move(parameter.parameter_name));
  return delete_parameters_command(std::move(app), std::move(manager), std::move(names), std::string(kGamepadTag));
}

}  // namespace

std::vector<CommandRow> gamepad_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_gamepad_monitoring", &start_gamepad_monitoring));
  rows.push_back(task_command("start_gamepad_monitoring_with_vts", &start_gamepad_monitoring_with_vts));
  rows.push_back(task_command("stop_gamepad_monitoring", &stop_gamepad_monitoring));
  rows.push_back(task_command("get_gamepad_list", &get_gamepad_list));
  // The key names the argument the page supplies; the app handle and the shared state get none.
  rows.push_back(task_command("get_gamepad_data", &get_gamepad_data, {"gamepadId"}));
  rows.push_back(task_command("set_selected_gamepad", &set_selected_gamepad, {"gamepadId"}));
  rows.push_back(task_command("inject_gamepad_parameters", &inject_gamepad_parameters, {"gamepadId"}));
  rows.push_back(task_command("create_gamepad_parameters", &create_gamepad_parameters));
  rows.push_back(task_command("delete_gamepad_parameters", &delete_gamepad_parameters));
  return rows;
}

}  // namespace lumisk
