/*
 * Checks input first and only then emits, so a rejected call sends nothing. Creation runs
 * validation, the name check, the emit and the registration in that order, and stops at the first
 * failure with its text. Injection checks its list and emits one request without touching the
 * registry.
 */
#include "vts_parameters/core/parameter_operations.h"

#include <fmt/format.h>

#include <cmath>

#include "json/unicode_text.h"
#include "vts_parameters/core/parameter_request.h"
#include "vts_parameters/core/parameter_validation.h"

namespace lumisk {

std::expected<void, std::string> create_custom_parameter(const AppHandle& app,
                                                         const Shared<VTSParameterManager>& manager,
                                                         const CustomParameter& parameter) {
  if (auto valid = validate_custom_parameter(parameter); !valid) return std::unexpected(valid.error().to_string());
  if (parameter_exists(manager, parameter.parameter_name))
    return std::unexpected(fmt::format("Parameter '{}' already exists", parameter.parameter_name));
  if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent)
    return std::unexpected(std::move(sent.error()));
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    // The locks were free during the emit, so another caller may have registered this name
    // meanwhile; insert_or_assign then keeps the later definition.
    state.custom_parameters.insert_or_assign(parameter.parameter_name, parameter);
    state.last_sync = SystemTime::now();
  });
  return {};
}

std::expected<void, std::string> inject_parameter_values(const AppHandle& app, std::span<const ParameterValue> values,
                                                         bool face_found) {
  // An empty list passes this loop and still emits a request, with an empty array.
  for (const auto& value : values) {
    if (json::is_blank(value.id)) return std::unexpected(std::string("Parameter ID cannot be empty"));
    // NaN and the infinities have no JSON number and would be written as null.
    if (!std::isfinite(value.value)) return std::unexpected(std::string("Parameter value must be finite"));
  }
  const InjectRequest shape{InjectType::InjectParameterData, face_found, InjectMode::Set, InjectValueForm::Weighted};
  return emit_parameter_request(app, inject_request(values, shape));
}

}  // namespace lumisk
