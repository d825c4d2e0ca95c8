// The two VTube Studio parameters of the audio level source, and the mapping
// from a measurement to the values injected into them.
#pragma once

#include <string>
#include <vector>

#include "vts_parameters/controllers/audio/types.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

inline constexpr const char* kAudioInputParameter = "LMSK_Audio_Input_Level";
inline constexpr const char* kAudioOutputParameter = "LMSK_Audio_Output_Level";

struct AudioParameterDefinitions {
  // Input first, then output.
  static std::vector<CustomParameter> get_all_parameters();
  static std::vector<std::string> parameter_names();
  // The enabled levels, each limited to 0.0 to 1.0, input before output;
  // empty with both flags off. Weight and face_found stay absent.
  static std::vector<ParameterValue> audio_data_to_parameter_values(const AudioData& data, const AudioConfig& config);
};

}  // namespace lumisk
