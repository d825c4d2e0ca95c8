// The five VTube Studio parameters of the hardware load source, and the
// mapping from a sample to the values injected into them.
#pragma once

#include <string>
#include <vector>

#include "vts_parameters/controllers/hardware/hardware_state.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

struct HardwareParameterDefinitions {
  // CPU, memory used, memory available, GPU, GPU temperature; each 0 to 1.
  static std::vector<CustomParameter> get_all_parameters();
  static std::vector<std::string> parameter_names();
  // The enabled values, in the order of the definitions, each limited to 0.0
  // to 1.0; empty with every flag off. Weight and face_found stay absent.
  static std::vector<ParameterValue> hardware_data_to_parameter_values(const HardwareData& data,
                                                                       const HardwareConfig& config);
};

}  // namespace lumisk
