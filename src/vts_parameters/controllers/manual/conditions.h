// Conditions on other controllers' values: how one is tested, how a set is
// combined and described, the gate that the value-changing paths ask, and
// the status the page shows.
//
// Everything here reads the controller map only; the caller holds the
// controller state's lock for the whole call. Nothing here blocks, logs or
// takes another lock. A condition's source is a parameter name, matched byte
// for byte against the controllers that are switched on; the first such
// controller in the map's order gives the value, and without one the
// condition is false under every operator.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "vts_parameters/controllers/manual/controller_state.h"

namespace lumisk {

// A controller's conditions as the page shows them.
struct ConditionStatus : json::Record<ConditionStatus> {
  bool enabled = false;        // the settings are enabled and hold a condition
  bool satisfied = true;       // always true while not enabled
  std::string description;     // "No conditions" while not enabled
  double current_value = 0.0;  // the controller's own value

  static constexpr std::string_view json_name = "ConditionStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("enabled", &ConditionStatus::enabled),
                      json::field("satisfied", &ConditionStatus::satisfied),
                      json::field("description", &ConditionStatus::description),
                      json::field("current_value", &ConditionStatus::current_value)};
  }
};

// "==", "!=", ">", ">=", "<", "<=".
std::string_view condition_symbol(ConditionOperator op);
// "AND", "OR", "NOR", "XOR".
std::string_view logical_joiner(LogicalOperator op);

// The parameter name is carried by a controller that is switched on.
bool is_available_source(const ControllerMap& controllers, std::string_view source);

// One condition against the map. Equal and NotEqual use an absolute
// tolerance of the double epsilon (2^-52), which for magnitudes of 1 and
// more is exact comparison.
bool condition_holds(const Condition& condition, const ControllerMap& controllers);

// True when disabled or empty; otherwise every condition is tested, in
// order, and combined by the operator (Xor: exactly one holds).
bool evaluate_settings(const ConditionalSettings& settings, const ControllerMap& controllers);

// "Src > 0.5" for one condition; "(A > 0.5 OR B == 1)" for several. For
// settings that hold at least one condition.
std::string describe_settings(const ConditionalSettings& settings);

struct ConditionEvaluator {
  // False for an unknown id; true when the controller's settings do not
  // apply; otherwise their evaluation.
  static bool should_allow_value_change(std::string_view controller_id, const ControllerMap& controllers);
  static ConditionStatus status_of(const CustomParameterController& controller, const ControllerMap& controllers);
  static std::map<std::string, ConditionStatus> get_condition_status(const ControllerMap& controllers);
  // The sources of the controller's conditions (enabled or not) that no
  // active controller provides, sorted by bytes, without repeats; empty for
  // an unknown id.
  static std::vector<std::string> get_missing_sources(std::string_view controller_id, const ControllerMap& controllers);
};

}  // namespace lumisk
