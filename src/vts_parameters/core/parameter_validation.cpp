/*
 * Runs a parameter definition through a chain of checks and returns at the first that fails, so
 * several bad fields still give one ParameterError. The later checks lean on the earlier ones
 * having passed, so their order matters; the definition itself is not changed.
 */
#include "vts_parameters/core/parameter_validation.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "json/unicode_text.h"

namespace lumisk {

std::expected<void, ParameterError> validate_custom_parameter(const CustomParameter& parameter) {
  const std::string& name = parameter.parameter_name;
  if (json::is_blank(name)) return std::unexpected(ParameterError::empty_name());
  if (name.size() > kMaxParameterNameBytes)
    return std::unexpected(ParameterError::vts_communication("Parameter name too long (max 100 characters)"));
  // The explicit length 3 keeps the leading NUL in the set; measured as a C string, the literal
  // would be empty.
  if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected(ParameterError::vts_communication("Parameter name contains invalid characters"));
  // Plain comparisons: a NaN passes these two and is caught by the finiteness check.
  if (parameter.min >= parameter.max)
    return std::unexpected(ParameterError::invalid_range(parameter.min, parameter.max));
  if (parameter.max - parameter.min < kMinParameterRange)
    return std::unexpected(ParameterError::vts_communication("Parameter range too small"));
  if (!std::isfinite(parameter.min) || !std::isfinite(parameter.max))
    return std::unexpected(ParameterError::vts_communication("Parameter range must be finite"));
  if (!std::isfinite(parameter.default_value))
    return std::unexpected(ParameterError::vts_communication("Parameter value must be finite"));
  // Both ends are allowed: with a range of 0 to 1, defaults 0 and 1 pass and 1.5 fails.
  if (parameter.default_value < parameter.min || parameter.default_value > parameter.max)
    return std::unexpected(ParameterError::value_out_of_range(parameter.default_value, parameter.min, parameter.max));
  if (parameter.explanation.size() > kMaxParameterExplanationBytes)
    return std::unexpected(ParameterError::vts_communication("Parameter explanation too long (max 500 characters)"));
  return {};
}

}  // namespace lumisk
