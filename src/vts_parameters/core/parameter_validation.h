// The checks a parameter definition passes before it is requested.
#pragma once

#include <expected>
#include <string_view>

#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

inline constexpr std::size_t kMaxParameterNameBytes = 100;
inline constexpr std::size_t kMaxParameterExplanationBytes = 500;
// The smallest range VTube Studio can tell apart from an empty one.
inline constexpr double kMinParameterRange = 2.220446049250313e-16;

// The first failing check, in this order: blank name (empty or only Unicode
// White_Space, as json::is_blank), name over 100 bytes, NUL/LF/CR in the
// name, min >= max, range under the epsilon, non-finite bounds, non-finite
// default, default outside the range, explanation over 500 bytes. Lengths
// are bytes of the UTF-8 text.
std::expected<void, ParameterError> validate_custom_parameter(const CustomParameter& parameter);

}  // namespace lumisk
