#include "vts_parameters/controllers/manual/controller_state.h"

#include <algorithm>

namespace lumisk {

std::size_t CustomParameterControllerState::active_count() const {
  return static_cast<std::size_t>(
      std::count_if(controllers.begin(), controllers.end(), [](const auto& entry) { return entry.second.is_active; }));
}

std::expected<void, std::string> check_controller_range(double min, double max, double default_value) {
  constexpr double kLimit = 1000000.0;
  // Written so that a NaN fails each check rather than passing it.
  if (!(min >= -kLimit && max <= kLimit))
    return std::unexpected(std::string("Parameter values must be between -1000000 and 1000000"));
  if (!(min < max)) return std::unexpected(std::string("Minimum value must be less than maximum value"));
  if (!(default_value >= min && default_value <= max))
    return std::unexpected(std::string("Default value must be between minimum and maximum values"));
  return {};
}

double hold_in_range(double value, double min, double max) {
  if (value < min) value = min;
  if (value > max) value = max;
  return value;
}

}  // namespace lumisk
