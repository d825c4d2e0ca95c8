/*
 * Defines the audio parameters and turns a measurement into values for them. Creation, deletion
 * and injection share the same name constants, so they address the same parameters.
 */
#include "vts_parameters/controllers/audio/audio_parameters.h"

#include <algorithm>

namespace lumisk {

std::vector<CustomParameter> AudioParameterDefinitions::get_all_parameters() {
  return {
      CustomParameter{kAudioInputParameter, "Real-time audio input level (microphone)", 0.0, 1.0, 0.0},
      CustomParameter{kAudioOutputParameter, "Real-time audio output level (speakers/headphones)", 0.0, 1.0, 0.0},
  };
}

std::vector<std::string> AudioParameterDefinitions::parameter_names() {
  std::vector<std::string> names;
  // Taking the names from the definitions keeps deletion in step with creation when a parameter is
  // added. Moving them out is fine because the list is a temporary of this loop.
  for (auto& parameter : get_all_parameters()) names.push_back(std::move(parameter.parameter_name));
  return names;
}

std::vector<ParameterValue> AudioParameterDefinitions::audio_data_to_parameter_values(const AudioData& data,
                                                                                      const AudioConfig& config) {
  // Limited in 32 bits, then widened: the page gets 0.8999999761581421 for 0.9f.
  const auto limited = [](float level) { return static_cast<double>(std::min(std::max(level, 0.0f), 1.0f)); };
  std::vector<ParameterValue> values;
  // A disabled level is left out rather than sent as 0. With only output enabled, levels 0.4 and
  // 1.2 give one value, 1.0 for the output; with none enabled the monitor sends no inject request.
  if (config.enabled_parameters.input_level) {
    values.push_back(ParameterValue{kAudioInputParameter, limited(data.input_level), std::nullopt, std::nullopt});
  }
  if (config.enabled_parameters.output_level) {
    values.push_back(ParameterValue{kAudioOutputParameter, limited(data.output_level), std::nullopt, std::nullopt});
  }
  return values;
}

}  // namespace lumisk
