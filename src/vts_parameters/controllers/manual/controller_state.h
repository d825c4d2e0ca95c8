// The custom parameter controllers: their records, the JSON form in which
// they cross the command boundary (and in which the page keeps them between
// runs), and the one shared state that holds them.
//
// Reading is the shared strict record reader: exact keys, unknown keys
// dropped, a wrong type reported before a missing field, the positional array
// form accepted, an enumeration also as {"Step": null}. Writing gives every
// key in declared order, null for an absent option.
//
// Threads: the records are plain values; the state is reached through its
// one lock (Shared<CustomParameterControllerState>), held only for short
// sections and never across a suspension. Where it is held with another
// lock, it is taken first.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "runtime/background.h"

namespace lumisk {

// How held increase and decrease keys act: on every repeat, or once per press.
enum class ControlMode { Default, Step };
enum class LogicalOperator { And, Or, Nor, Xor };
enum class ConditionOperator { Equal, NotEqual, GreaterThan, GreaterThanOrEqual, LessThan, LessThanOrEqual };

}  // namespace lumisk

namespace lumisk::json {

template <>
struct EnumNames<ControlMode> {
  static constexpr std::array values{std::pair{std::string_view("Default"), ControlMode::Default},
                                     std::pair{std::string_view("Step"), ControlMode::Step}};
};
template <>
struct EnumNames<LogicalOperator> {
  static constexpr std::array values{std::pair{std::string_view("And"), LogicalOperator::And},
                                     std::pair{std::string_view("Or"), LogicalOperator::Or},
                                     std::pair{std::string_view("Nor"), LogicalOperator::Nor},
                                     std::pair{std::string_view("Xor"), LogicalOperator::Xor}};
};
template <>
struct EnumNames<ConditionOperator> {
  static constexpr std::array values{
      std::pair{std::string_view("Equal"), ConditionOperator::Equal},
      std::pair{std::string_view("NotEqual"), ConditionOperator::NotEqual},
      std::pair{std::string_view("GreaterThan"), ConditionOperator::GreaterThan},
      std::pair{std::string_view("GreaterThanOrEqual"), ConditionOperator::GreaterThanOrEqual},
      std::pair{std::string_view("LessThan"), ConditionOperator::LessThan},
      std::pair{std::string_view("LessThanOrEqual"), ConditionOperator::LessThanOrEqual}};
};

}  // namespace lumisk::json

namespace lumisk {

// A key combination that sets a fixed value (held within the range when applied).
struct ValueBinding : json::Record<ValueBinding> {
  std::string key;
  double value = 0.0;

  static constexpr std::string_view json_name = "ValueBinding";
  static constexpr auto json_fields() {
    return std::tuple{json::field("key", &ValueBinding::key), json::field("value", &ValueBinding::value)};
  }
};

// Absent and null are the same (no binding); an empty list stays a list.
struct KeyboardBindings : json::Record<KeyboardBindings> {
  std::optional<std::string> increase_key;
  std::optional<std::string> decrease_key;
  std::optional<std::vector<ValueBinding>> value_bindings;

  static constexpr std::string_view json_name = "KeyboardBindings";
  static constexpr auto json_fields() {
    return std::tuple{json::field("increase_key", &KeyboardBindings::increase_key),
                      json::field("decrease_key", &KeyboardBindings::decrease_key),
                      json::field("value_bindings", &KeyboardBindings::value_bindings)};
  }
};

// One comparison of a controller's parameter (`source`, a parameter name)
// with `value`. `id` only identifies it for the page.
struct Condition : json::Record<Condition> {
  std::string id;
  std::string source;
  ConditionOperator op = ConditionOperator::Equal;
  double value = 0.0;

  static constexpr std::string_view json_name = "Condition";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Condition::id), json::field("source", &Condition::source),
                      json::field("operator", &Condition::op), json::field("value", &Condition::value)};
  }
};

struct ConditionalSettings : json::Record<ConditionalSettings> {
  bool enabled = false;
  std::vector<Condition> conditions;
  LogicalOperator op = LogicalOperator::And;

  static constexpr std::string_view json_name = "ConditionalSettings";
  static constexpr auto json_fields() {
    return std::tuple{json::field("enabled", &ConditionalSettings::enabled),
                      json::field("conditions", &ConditionalSettings::conditions).or_default(),
                      json::field("operator", &ConditionalSettings::op).or_default()};
  }
  // Enabled and holding at least one condition: only then do they gate anything.
  bool applies() const { return enabled && !conditions.empty(); }
};

using WallTime = std::chrono::system_clock::time_point;

struct CustomParameterController : json::Record<CustomParameterController> {
  std::string id;
  std::string name;
  std::string parameter_name;
  std::string explanation;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
  double current_value = 0.0;
  double step_size = 0.0;
  ControlMode control_mode = ControlMode::Default;
  KeyboardBindings keyboard_bindings;
  bool is_active = false;
  bool polling_enabled = false;
  ConditionalSettings conditional_settings;  // absent on reading: disabled, none, And

  // When a hotkey or a direct change last set the value. Never part of the
  // JSON form: every controller read from JSON, and every new one, has none,
  // and polling sends nothing until it is set.
  std::optional<WallTime> last_update;

  static constexpr std::string_view json_name = "CustomParameterController";
  static constexpr auto json_fields() {
    using C = CustomParameterController;
    return std::tuple{json::field("id", &C::id),
                      json::field("name", &C::name),
                      json::field("parameter_name", &C::parameter_name),
                      json::field("explanation", &C::explanation),
                      json::field("min_value", &C::min_value),
                      json::field("max_value", &C::max_value),
                      json::field("default_value", &C::default_value),
                      json::field("current_value", &C::current_value),
                      json::field("step_size", &C::step_size),
                      json::field("control_mode", &C::control_mode),
                      json::field("keyboard_bindings", &C::keyboard_bindings),
                      json::field("is_active", &C::is_active),
                      json::field("polling_enabled", &C::polling_enabled),
                      json::field("conditional_settings", &C::conditional_settings).or_default()};
  }
};

// What update_controller_config receives; only read. An absent or null
// range or default is not given.
struct ParameterControllerConfig : json::Record<ParameterControllerConfig> {
  ControlMode control_mode = ControlMode::Default;
  double step_size = 0.0;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::optional<double> default_value;

  static constexpr std::string_view json_name = "ParameterControllerConfig";
  static constexpr auto json_fields() {
    using C = ParameterControllerConfig;
    return std::tuple{json::field("control_mode", &C::control_mode), json::field("step_size", &C::step_size),
                      json::field("min_value", &C::min_value), json::field("max_value", &C::max_value),
                      json::field("default_value", &C::default_value)};
  }
};

// Controller id to controller. Walked in id order: listings, the condition
// source lookup and the "Available controllers" text come out the same
// every time.
using ControllerMap = std::map<std::string, CustomParameterController, std::less<>>;

struct CustomParameterControllerState {
  ControllerMap controllers;
  // The ids whose polling task runs, each with its task's run gate. A task
  // is started only when its id's gate begins a run, and ends that run and
  // takes its id out under this lock when it ends, so a controller never has
  // two (see controller_polling.h).
  std::map<std::string, RunGate, std::less<>> polled;

  std::size_t active_count() const;
};

// The range checks of a new controller, first failure wins: both ends within
// ±1000000 ("Parameter values must be between -1000000 and 1000000"), the
// minimum below the maximum ("Minimum value must be less than maximum
// value"), the default within the range, ends included ("Default value must
// be between minimum and maximum values").
std::expected<void, std::string> check_controller_range(double min, double max, double default_value);

// The value held within [min, max]: first raised to the minimum, then
// lowered to the maximum, so a minimum above the maximum gives the maximum.
double hold_in_range(double value, double min, double max);

}  // namespace lumisk
