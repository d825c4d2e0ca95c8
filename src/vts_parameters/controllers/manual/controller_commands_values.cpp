// Conditions, settings and direct value changes of the custom controllers.
// Each body reads and writes under the controller state's lock once and
// releases it before it emits or logs.
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/text_forms.h"
#include "runtime/log.h"
#include "vts_parameters/controllers/manual/conditions.h"
#include "vts_parameters/controllers/manual/controller_commands.h"
#include "vts_parameters/controllers/manual/controller_polling.h"
#include "vts_parameters/controllers/manual/controller_state.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using Controllers = Shared<CustomParameterControllerState>;

constexpr std::string_view kControllerNotFound = "Controller not found";

// ---- conditions ----------------------------------------------------------------

CommandTask validate_condition_sources(Controllers controllers, std::string controller_id) {
  co_return controllers->with([&](const CustomParameterControllerState& state) {
    return Json(ConditionEvaluator::get_missing_sources(controller_id, state.controllers));
  });
}

CommandTask evaluate_parameter_conditions(Controllers controllers, std::string controller_id) {
  auto status = controllers->with([&](const CustomParameterControllerState& state) -> std::optional<Json> {
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) return std::nullopt;
    return ConditionEvaluator::status_of(it->second, state.controllers).write_json();
  });
  if (!status) co_return command_error(std::string(kControllerNotFound));
  co_return std::move(*status);
}

CommandTask get_available_condition_sources(Controllers controllers) {
  co_return controllers->with([](const CustomParameterControllerState& state) {
    Json out = Json::array();
    for (const auto& [id, controller] : state.controllers) {
      if (controller.is_active) out.push_back(controller.parameter_name);
    }
    return out;
  });
}

CommandTask get_condition_status_all(Controllers controllers) {
  co_return controllers->with([](const CustomParameterControllerState& state) {
    return json::write(ConditionEvaluator::get_condition_status(state.controllers));
  });
}

// Every source must be the parameter of a controller that is switched on,
// checked before the controller is looked up; a refused update changes nothing.
CommandTask update_parameter_conditions(Controllers controllers, std::string controller_id,
                                        ConditionalSettings settings) {
  auto refused = controllers->with([&](CustomParameterControllerState& state) -> std::optional<std::string> {
    for (const auto& condition : settings.conditions) {
      if (!is_available_source(state.controllers, condition.source))
        return fmt::format("Invalid condition source: '{}' - only other custom input parameters are allowed",
                           condition.source);
    }
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) return std::string(kControllerNotFound);
    it->second.conditional_settings = settings;
    return std::nullopt;
  });
  if (refused) co_return command_error(std::move(*refused));
  log("[CustomParameterController] Updated conditions for controller '{}' - Enabled: {}", controller_id,
      settings.enabled);
  co_return ok_null();
}

// ---- settings --------------------------------------------------------------------

// What a config that touches the range or default sends afterwards.
struct Recreation {
  std::string parameter_name;
  std::string explanation;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;
  double current_value = 0.0;
};

// A config with a range or default is checked as a new controller's range
// is, against the values it would leave; a refused config changes and sends
// nothing. The mode and step alone (what the page sends) need no check.
CommandTask update_controller_config(AppHandle app, Controllers controllers, std::string controller_id,
                                     ParameterControllerConfig config) {
  const bool recreate = config.min_value || config.max_value || config.default_value;
  const bool new_range = config.min_value || config.max_value;

  using Outcome = std::expected<std::optional<Recreation>, std::string>;
  Outcome outcome = controllers->with([&](CustomParameterControllerState& state) -> Outcome {
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) return std::unexpected(std::string(kControllerNotFound));
    auto& controller = it->second;
    const double min = config.min_value.value_or(controller.min_value);
    const double max = config.max_value.value_or(controller.max_value);
    const double default_value = config.default_value.value_or(controller.default_value);
    if (recreate) {
      if (auto range = check_controller_range(min, max, default_value); !range)
        return std::unexpected(std::move(range.error()));
    }
    controller.control_mode = config.control_mode;
    controller.step_size = config.step_size;
    controller.min_value = min;
    controller.max_value = max;
    controller.default_value = default_value;
    if (new_range) controller.current_value = hold_in_range(controller.current_value, min, max);
    if (!recreate) return std::optional<Recreation>{};
    return Recreation{controller.parameter_name, controller.explanation, min, max, default_value,
                      controller.current_value};
  });
  if (!outcome) co_return command_error(std::move(outcome.error()));

  // Deleted, created again with the new range and fed the current value,
  // each request right after the one before; a failed one is only logged.
  if (const auto& r = *outcome) {
    if (auto sent = emit_parameter_request(app, delete_parameter_request(r->parameter_name)); !sent)
      log_error("[CustomParameterController] Failed to delete old parameter: {}", sent.error());
    const CustomParameter parameter{r->parameter_name, r->explanation, r->min, r->max, r->default_value};
    if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent)
      log_error("[CustomParameterController] Failed to create updated parameter: {}", sent.error());
    if (auto sent = emit_parameter_request(app, controller_inject_request(r->parameter_name, r->current_value)); !sent)
      log_error("[CustomParameterController] Failed to inject current value to recreated parameter: {}", sent.error());
    log("[CustomParameterController] Recreated VTS parameter '{}' with new values (min: {}, max: {}, default: {})",
        r->parameter_name, json::display_f64(r->min), json::display_f64(r->max), json::display_f64(r->default_value));
  }
  log("[CustomParameterController] Updated config for controller '{}'", controller_id);
  co_return ok_null();
}

// ---- direct value changes ----------------------------------------------------------

// The value is held within the range and gated by the controller's
// conditions; the value it then stands at is sent either way.
CommandTask update_parameter_controller_value(AppHandle app, Controllers controllers, std::string controller_id,
                                              double new_value) {
  struct Change {
    std::string parameter_name;
    double sent = 0.0;
    bool allowed = false;
  };
  auto change = controllers->with([&](CustomParameterControllerState& state) -> std::optional<Change> {
    const auto it = state.controllers.find(controller_id);
    if (it == state.controllers.end()) return std::nullopt;
    auto& controller = it->second;
    const double held = hold_in_range(new_value, controller.min_value, controller.max_value);
    const bool allowed = evaluate_settings(controller.conditional_settings, state.controllers);
    if (allowed) {
      controller.current_value = held;
      controller.last_update = std::chrono::system_clock::now();
    }
    return Change{controller.parameter_name, controller.current_value, allowed};
  });
  if (!change) co_return command_error(std::string(kControllerNotFound));

  if (auto sent = emit_parameter_request(app, controller_inject_request(change->parameter_name, change->sent)); !sent)
    co_return command_error(std::move(sent.error()));
  if (!change->allowed) {
    log("[CustomParameterController] Conditions not met for '{}' - maintaining current value {} instead of "
        "requested {}",
        controller_id, json::display_f64(change->sent), json::display_f64(new_value));
  }
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> manual_controller_value_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("validate_condition_sources", &validate_condition_sources, {"controllerId"}));
  rows.push_back(task_command("evaluate_parameter_conditions", &evaluate_parameter_conditions, {"controllerId"}));
  rows.push_back(task_command("get_available_condition_sources", &get_available_condition_sources));
  rows.push_back(task_command("get_condition_status_all", &get_condition_status_all));
  rows.push_back(task_command("update_parameter_conditions", &update_parameter_conditions,
                              {"controllerId", "conditionalSettings"}));
  rows.push_back(task_command("update_controller_config", &update_controller_config, {"controllerId", "config"}));
  rows.push_back(task_command("update_parameter_controller_value", &update_parameter_controller_value,
                              {"controllerId", "newValue"}));
  return rows;
}

}  // namespace lumisk
