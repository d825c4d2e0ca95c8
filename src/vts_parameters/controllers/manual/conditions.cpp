#include "vts_parameters/controllers/manual/conditions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "json/text_forms.h"

namespace lumisk {
namespace {

constexpr double kEqualTolerance = std::numeric_limits<double>::epsilon();

std::optional<double> source_value(const ControllerMap& controllers, std::string_view source) {
  for (const auto& [id, controller] : controllers) {
    if (controller.is_active && controller.parameter_name == source) return controller.current_value;
  }
  return std::nullopt;
}

bool compare(ConditionOperator op, double current, double value) {
  switch (op) {
    case ConditionOperator::Equal:
      return std::fabs(current - value) < kEqualTolerance;
    case ConditionOperator::NotEqual:
      return std::fabs(current - value) >= kEqualTolerance;
    case ConditionOperator::GreaterThan:
      return current > value;
    case ConditionOperator::GreaterThanOrEqual:
      return current >= value;
    case ConditionOperator::LessThan:
      return current < value;
    case ConditionOperator::LessThanOrEqual:
      return current <= value;
  }
  return false;
}

}  // namespace

std::string_view condition_symbol(ConditionOperator op) {
  switch (op) {
    case ConditionOperator::Equal:
      return "==";
    case ConditionOperator::NotEqual:
      return "!=";
    case ConditionOperator::GreaterThan:
      return ">";
    case ConditionOperator::GreaterThanOrEqual:
      return ">=";
    case ConditionOperator::LessThan:
      return "<";
    case ConditionOperator::LessThanOrEqual:
      return "<=";
  }
  return "";
}

std::string_view logical_joiner(LogicalOperator op) {
  switch (op) {
    case LogicalOperator::And:
      return "AND";
    case LogicalOperator::Or:
      return "OR";
    case LogicalOperator::Nor:
      return "NOR";
    case LogicalOperator::Xor:
      return "XOR";
  }
  return "";
}

bool is_available_source(const ControllerMap& controllers, std::string_view source) {
  return source_value(controllers, source).has_value();
}

bool condition_holds(const Condition& condition, const ControllerMap& controllers) {
  const auto current = source_value(controllers, condition.source);
  return current && compare(condition.op, *current, condition.value);
}

bool evaluate_settings(const ConditionalSettings& settings, const ControllerMap& controllers) {
  if (!settings.applies()) return true;
  std::size_t holding = 0;
  for (const auto& condition : settings.conditions) {
    if (condition_holds(condition, controllers)) ++holding;
  }
  const std::size_t total = settings.conditions.size();
  switch (settings.op) {
    case LogicalOperator::And:
      return holding == total;
    case LogicalOperator::Or:
      return holding > 0;
    case LogicalOperator::Nor:
      return holding == 0;
    case LogicalOperator::Xor:
      return holding == 1;
  }
  return false;
}

std::string describe_settings(const ConditionalSettings& settings) {
  std::vector<std::string> parts;
  parts.reserve(settings.conditions.size());
  for (const auto& condition : settings.conditions) {
    parts.push_back(condition.source + " " + std::string(condition_symbol(condition.op)) + " " +
                    json::display_f64(condition.value));
  }
  if (parts.size() == 1) return parts.front();
  std::string out = "(";
  const std::string joiner = " " + std::string(logical_joiner(settings.op)) + " ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += joiner;
    out += parts[i];
  }
  return out + ")";
}

bool ConditionEvaluator::should_allow_value_change(std::string_view controller_id, const ControllerMap& controllers) {
  const auto it = controllers.find(controller_id);
  if (it == controllers.end()) return false;
  return evaluate_settings(it->second.conditional_settings, controllers);
}

ConditionStatus ConditionEvaluator::status_of(const CustomParameterController& controller,
                                              const ControllerMap& controllers) {
  ConditionStatus status;
  status.current_value = controller.current_value;
  const auto& settings = controller.conditional_settings;
  if (settings.applies()) {
    status.enabled = true;
    status.satisfied = evaluate_settings(settings, controllers);
    status.description = describe_settings(settings);
  } else {
    status.description = "No conditions";
  }
  return status;
}

std::map<std::string, ConditionStatus> ConditionEvaluator::get_condition_status(const ControllerMap& controllers) {
  std::map<std::string, ConditionStatus> out;
  for (const auto& [id, controller] : controllers) out.emplace(id, status_of(controller, controllers));
  return out;
}

std::vector<std::string> ConditionEvaluator::get_missing_sources(std::string_view controller_id,
                                                                 const ControllerMap& controllers) {
  std::vector<std::string> missing;
  const auto it = controllers.find(controller_id);
  if (it == controllers.end()) return missing;
  for (const auto& condition : it->second.conditional_settings.conditions) {
    if (!is_available_source(controllers, condition.source)) missing.push_back(condition.source);
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

}  // namespace lumisk
