#include "vts_parameters/controllers/manual/controller_commands.h"

#include <fmt/format.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/text_forms.h"
#include "json/utf8.h"
#include "runtime/log.h"
#include "vts_parameters/controllers/manual/controller_polling.h"
#include "vts_parameters/controllers/manual/controller_state.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"
#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using Controllers = Shared<CustomParameterControllerState>;
using Manager = Shared<VTSParameterManager>;
using HotkeySlot = Shared<std::optional<HotkeyManager>>;

constexpr std::size_t kMinParameterNameChars = 4;
constexpr std::size_t kMaxParameterNameChars = 32;
// Generated names and the stand-in parameter of an unknown id take this
// many characters of the id.
constexpr std::size_t kIdPrefixChars = 8;

std::string new_controller_id() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

CustomParameter parameter_of(const CustomParameterController& controller) {
  return {controller.parameter_name, controller.explanation, controller.min_value, controller.max_value,
          controller.default_value};
}

enum class HotkeyStart { AlreadyRunning, Started };

// Lock order: the controller state, then the hotkey slot. The key-polling
// thread takes the controller state in its passes, so nobody may wait for
// that thread while holding the slot (or the state): the manager's start
// returns at once and its new thread waits for the old one.

// Puts a manager into the slot if it is empty and starts it unless it runs.
std::expected<HotkeyStart, std::string> ensure_hotkeys_running(const AppHandle& app, const Controllers& controllers,
                                                               const HotkeySlot& slot) {
  auto locked = slot->lock();
  if (!locked->has_value()) locked->emplace(app, controllers);
  if ((*locked)->is_running()) return HotkeyStart::AlreadyRunning;
  if (auto started = (*locked)->start(); !started) return std::unexpected(std::move(started.error()));
  return HotkeyStart::Started;
}

// With no controller switched on any more, the hotkeys stop; the stopped
// manager stays in its slot for the next start. The state stays locked until
// the stop, so that a switch-on meanwhile is not undone by it.
void stop_hotkeys_if_none_active(const Controllers& controllers, const HotkeySlot& slot,
                                 std::string_view remaining_line) {
  auto state = controllers->lock();
  if (state->active_count() != 0) return;
  log_line(remaining_line);
  auto locked = slot->lock();
  if (!locked->has_value()) return;
  if (auto stopped = (*locked)->stop(); !stopped)
    log_error("[CustomParameterController] Failed to stop hotkeys: {}", stopped.error());
}

// ---- create ------------------------------------------------------------------

CommandTask create_manual_controller(AppHandle app, Controllers controllers, Manager manager, HotkeySlot hotkeys,
                                     std::string name, std::string parameter_name, std::string explanation,
                                     double min_value, double max_value, double default_value, double step_size) {
  log("[CustomParameterController] Creating controller: {} ({})", name, parameter_name);

  const std::size_t chars = json::count_utf8_chars(parameter_name);
  if (chars < kMinParameterNameChars || chars > kMaxParameterNameChars)
    co_return command_error("Parameter name must be between 4 and 32 characters");
  if (auto range = check_controller_range(min_value, max_value, default_value); !range)
    co_return command_error(std::move(range.error()));
  if (parameter_exists(manager, parameter_name))
    co_return command_error(fmt::format("Parameter '{}' already exists", parameter_name));

  CustomParameterController controller;
  controller.id = new_controller_id();
  controller.name = std::move(name);
  controller.parameter_name = std::move(parameter_name);
  controller.explanation = std::move(explanation);
  controller.min_value = min_value;
  controller.max_value = max_value;
  controller.default_value = default_value;
  controller.current_value = default_value;
  controller.step_size = step_size;
  controller.is_active = true;
  controller.polling_enabled = true;

  // Nothing is registered or stored when the request cannot go out.
  const CustomParameter parameter = parameter_of(controller);
  if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent)
    co_return command_error(std::move(sent.error()));
  register_custom_parameter(manager, parameter);

  const std::string id = controller.id;
  const std::string display_name = controller.name;
  controllers->with([&](CustomParameterControllerState& state) { state.controllers.insert_or_assign(id, controller); });
  start_controller_polling(app, id, controllers);

  auto started = ensure_hotkeys_running(app, controllers, hotkeys);
  if (!started) {
    log_error("[CustomParameterController] Failed to start hotkeys after controller creation: {}", started.error());
  } else if (*started == HotkeyStart::Started) {
    log("[CustomParameterController] Started global hotkeys for new controller");
  }

  log("[CustomParameterController] Controller '{}' created successfully and enabled", display_name);
  co_return Json(id);
}

// ---- list and restore -----------------------------------------------------

CommandTask get_manual_controllers(Controllers controllers) {
  co_return controllers->with([](const CustomParameterControllerState& state) {
    Json out = Json::array();
    for (const auto& [id, controller] : state.controllers) out.push_back(controller.write_json());
    return out;
  });
}

// Replaces every controller by the page's list. Controllers left out are
// dropped without a delete request; their polling ends at its next tick.
CommandTask restore_controllers_from_frontend(AppHandle app, Controllers controllers, Manager manager,
                                              HotkeySlot hotkeys, std::vector<CustomParameterController> list) {
  log("[CustomParameterController] Restoring {} controllers from frontend", list.size());
  controllers->with([](CustomParameterControllerState& state) { state.controllers.clear(); });

  for (auto& controller : list) {
    if (controller.name.empty()) {
      controller.name = "Controller_" + std::string(json::utf8_prefix(controller.id, kIdPrefixChars));
      log("[CustomParameterController] Restored controller with generated name: {}", controller.name);
    }
    const CustomParameter parameter = parameter_of(controller);
    if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent)
      log_error("[CustomParameterController] Failed to create VTS parameter for '{}': {}", controller.name,
                sent.error());
    register_custom_parameter(manager, parameter);

    const bool polled = controller.is_active && controller.polling_enabled;
    const std::string id = controller.id;
    const std::string name = controller.name;
    controllers->with(
        [&](CustomParameterControllerState& state) { state.controllers.insert_or_assign(id, std::move(controller)); });
    if (polled) start_controller_polling(app, id, controllers);
    log("[CustomParameterController] Restored controller: {}", name);
  }

  const std::size_t active =
      controllers->with([](const CustomParameterControllerState& s) { return s.active_count(); });
  if (active != 0) {
    auto started = ensure_hotkeys_running(app, controllers, hotkeys);
    if (!started) {
      log_error("[CustomParameterController] Failed to start hotkeys after restoration: {}", started.error());
    } else if (*started == HotkeyStart::Started) {
      log("[CustomParameterController] Started global hotkeys for {} restored controllers", active);
    }
  }

  log("[CustomParameterController] Successfully restored all controllers");
  co_return ok_null();
}

// ---- switch on and off -------------------------------------------------------

CommandTask toggle_parameter_controller(AppHandle app, Controllers controllers, HotkeySlot hotkeys,
                                        std::string controller_id, bool enabled) {
  auto missing = controllers->with([&](CustomParameterControllerState& state) -> std::optional<std::string> {
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) {
      std::vector<std::string> ids;
      for (const auto& [id, _] : state.controllers) ids.push_back(id);
      return fmt::format("Controller '{}' not found. Available controllers: {}", controller_id,
                         json::debug_str_list(ids));
    }
    it->second.is_active = enabled;
    it->second.polling_enabled = enabled;
    log("[CustomParameterController] Controller '{}' {} {}", it->second.name, enabled ? "enabled" : "disabled",
        enabled ? "- polling started" : "- polling stopped");
    return std::nullopt;
  });
  if (missing) co_return command_error(std::move(*missing));

  if (enabled) {
    start_controller_polling(app, controller_id, controllers);
    auto started = ensure_hotkeys_running(app, controllers, hotkeys);
    if (!started) {
      log_error("[CustomParameterController] Failed to start hotkeys after enabling controller: {}", started.error());
    } else if (*started == HotkeyStart::Started) {
      log("[CustomParameterController] Started global hotkeys for enabled controller");
    }
  } else {
    stop_hotkeys_if_none_active(
        controllers, hotkeys,
        "[CustomParameterController] No active controllers remaining after disabling, stopping global hotkeys");
  }
  co_return ok_null();
}

// ---- delete --------------------------------------------------------------------

// An unknown id still deletes the parameter named after it, so that a
// parameter left behind by an earlier run can be removed.
CommandTask delete_parameter_controller(AppHandle app, Controllers controllers, Manager manager, HotkeySlot hotkeys,
                                        std::string controller_id) {
  const std::string parameter_name = controllers->with([&](CustomParameterControllerState& state) {
    const std::size_t before = state.controllers.size();
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) {
      log("[CustomParameterController] Controller {} not found in state, proceeding with deletion anyway",
          controller_id);
      return "LMSK_UNKNOWN_" + std::string(json::utf8_prefix(controller_id, kIdPrefixChars));
    }
    const CustomParameterController removed = std::move(it->second);
    state.controllers.erase(it);
    log("[CustomParameterController] Deleting controller: {} (ID: {}) - Controllers: {} -> {}", removed.name,
        controller_id, before, state.controllers.size());
    if (state.controllers.empty()) {
      log("[CustomParameterController] No controllers remaining");
    } else {
      log("[CustomParameterController] Remaining controllers:");
      for (const auto& [id, controller] : state.controllers)
        log("  - {} (ID: {}, active: {})", controller.name, id, controller.is_active);
    }
    return removed.parameter_name;
  });

  if (auto sent = emit_parameter_request(app, delete_parameter_request(parameter_name)); !sent)
    co_return command_error(std::move(sent.error()));
  unregister_custom_parameter(manager, parameter_name);

  stop_hotkeys_if_none_active(controllers, hotkeys,
                              "[CustomParameterController] No active controllers remaining, stopping global hotkeys");
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> manual_controller_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(
      task_command("create_manual_controller", &create_manual_controller,
                   {"name", "parameterName", "explanation", "minValue", "maxValue", "defaultValue", "stepSize"}));
  rows.push_back(task_command("get_manual_controllers", &get_manual_controllers));
  rows.push_back(
      task_command("restore_controllers_from_frontend", &restore_controllers_from_frontend, {"controllers"}));
  rows.push_back(
      task_command("toggle_parameter_controller", &toggle_parameter_controller, {"controllerId", "enabled"}));
  rows.push_back(task_command("delete_parameter_controller", &delete_parameter_controller, {"controllerId"}));
  for (auto& row : manual_controller_value_commands()) rows.push_back(std::move(row));
  for (auto& row : hotkey_commands()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace lumisk
