// The global-hotkey commands: start, stop and query the one manager, and
// replace a controller's key bindings. The manager reads the bindings from
// the shared state at every combination, so it is never told of a change.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/text_forms.h"
#include "runtime/log.h"
#include "vts_parameters/controllers/manual/controller_commands.h"
#include "vts_parameters/controllers/manual/controller_state.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk {
namespace {

using Controllers = Shared<CustomParameterControllerState>;
using HotkeySlot = Shared<std::optional<HotkeyManager>>;

// Starting returns at once under the slot's lock: a previous polling thread
// still in its last poll is waited for by the new thread, never here.
CommandTask start_global_hotkeys(AppHandle app, Controllers controllers, HotkeySlot hotkeys) {
  auto started = hotkeys->with([&](std::optional<HotkeyManager>& slot) {
    if (!slot.has_value()) slot.emplace(app, controllers);
    return slot->start();
  });
  if (!started) co_return command_error(std::move(started.error()));
  log("[CustomParameterController] Global hotkey monitoring started");
  co_return ok_null();
}

CommandTask stop_global_hotkeys(HotkeySlot hotkeys) {
  auto stopped =
      hotkeys->with([](std::optional<HotkeyManager>& slot) -> std::optional<std::expected<void, std::string>> {
        if (!slot.has_value()) return std::nullopt;
        return slot->stop();
      });
  if (!stopped) co_return ok_null();
  if (!*stopped) co_return command_error(std::move(stopped->error()));
  log("[CustomParameterController] Global hotkey monitoring stopped");
  co_return ok_null();
}

CommandTask is_global_hotkeys_running(HotkeySlot hotkeys) {
  co_return Json(hotkeys->with([](const std::optional<HotkeyManager>& slot) { return slot && slot->is_running(); }));
}

// The keys are stored as given, unchecked: a key that no combination string
// can produce simply never matches.
CommandTask update_controller_keyboard_bindings(Controllers controllers, std::string controller_id,
                                                std::optional<std::string> increase_key,
                                                std::optional<std::string> decrease_key,
                                                std::optional<std::vector<ValueBinding>> value_bindings) {
  auto name = controllers->with([&](CustomParameterControllerState& state) -> std::optional<std::string> {
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) return std::nullopt;
    auto& bindings = it->second.keyboard_bindings;
    bindings.increase_key = increase_key;
    bindings.decrease_key = decrease_key;
    bindings.value_bindings = value_bindings;
    return it->second.name;
  });
  if (!name) co_return command_error("Controller not found");
  const std::size_t count = value_bindings ? value_bindings->size() : 0;
  log("[CustomParameterController] Updated keyboard bindings for '{}' - Increase: {}, Decrease: {}, Value bindings: {}",
      *name, json::debug_opt_str(increase_key), json::debug_opt_str(decrease_key), count);
  if (value_bindings) {
    for (const auto& binding : *value_bindings)
      log("[CustomParameterController] Value binding: '{}' -> {}", binding.key, json::display_f64(binding.value));
  }
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> hotkey_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_global_hotkeys", &start_global_hotkeys));
  rows.push_back(task_command("stop_global_hotkeys", &stop_global_hotkeys));
  rows.push_back(task_command("is_global_hotkeys_running", &is_global_hotkeys_running));
  rows.push_back(task_command("update_controller_keyboard_bindings", &update_controller_keyboard_bindings,
                              {"controllerId", "increaseKey", "decreaseKey", "valueBindings"}));
  return rows;
}

}  // namespace lumisk
