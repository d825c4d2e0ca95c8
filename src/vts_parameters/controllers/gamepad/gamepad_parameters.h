// The twenty "LMSK_" gamepad parameters and the mapping of one pad record to
// their values. Plain functions without state.
#pragma once

#include <vector>

#include "vts_parameters/controllers/gamepad/gamepad_state.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

struct GamepadParameterDefinitions {
  // The twenty definitions in their fixed order.
  static std::vector<CustomParameter> get_all_parameters();
  // Twenty values in the same order: buttons by their pressed flag, the
  // triggers and sticks by their value widened to 64 bits; a missing entry
  // gives 0. Nothing is clamped or scaled.
  static std::vector<ParameterValue> gamepad_data_to_parameter_values(const GamepadData& data);
};

}  // namespace lumisk
