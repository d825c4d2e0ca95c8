/*
 * Turns one hardware sample into the values sent to VTube Studio and holds the table of parameters
 * they belong to. The id constants tie the two together, so a value always carries the id its
 * definition uses. Percentages and the temperature go through the same scaling to a share from 0
 * to 1.
 */
#include "vts_parameters/controllers/hardware/hardware_parameters.h"

#include <algorithm>

namespace lumisk {
namespace {

constexpr const char* kCpuUsage = "LMSK_Hardware_CPU_Usage";
constexpr const char* kMemoryUsage = "LMSK_Hardware_Memory_Usage";
constexpr const char* kMemoryAvailable = "LMSK_Hardware_Memory_Available";
constexpr const char* kGpuUsage = "LMSK_Hardware_GPU_Usage";
constexpr const char* kGpuTemperature = "LMSK_Hardware_GPU_Temperature";

// A percentage (or degrees over 0 to 100 °C) as a share from 0 to 1.
double share(double percent) { return std::min(std::max(percent / 100.0, 0.0), 1.0); }

}  // namespace

std::vector<CustomParameter> HardwareParameterDefinitions::get_all_parameters() {
  return {
      CustomParameter{kCpuUsage, "CPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      CustomParameter{kMemoryUsage, "Memory usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      CustomParameter{kMemoryAvailable, "Available memory percentage (0.0-1.0)", 0.0, 1.0, 1.0},
      CustomParameter{kGpuUsage, "GPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      CustomParameter{kGpuTemperature, "GPU temperature normalized (0.0-1.0, based on 0-100\u00b0C)", 0.0, 1.0, 0.0},
  };
}

std::vector<std::string> HardwareParameterDefinitions::parameter_names() {
  std::vector<std::string> names;
  // The list is built afresh on each call, so moving the names out of it harms no other caller.
  for (auto& parameter : get_all_parameters()) names.push_back(std::move(parameter.parameter_name));
  return names;
}

std::vector<ParameterValue> HardwareParameterDefinitions::hardware_data_to_parameter_values(
    const HardwareData& data, const HardwareConfig& config) {
  const auto& enabled = config.enabled_parameters;
  std::vector<ParameterValue> values;
  // A value that is switched off is left out rather than sent as 0. With memory at 37.5 percent
  // used, the used share is 0.375 and the available one 100 - 37.5 = 62.5, so 0.625.
  const auto add = [&](bool on, const char* id, double percent) {
    if (on) values.push_back(ParameterValue{id, share(percent), std::nullopt, std::nullopt});
  };
  add(enabled.cpu_usage, kCpuUsage, data.cpu_usage);
  add(enabled.memory_usage, kMemoryUsage, data.memory_usage_percent);
  // From the percentage, not from the byte count.
  add(enabled.memory_available, kMemoryAvailable, 100.0 - data.memory_usage_percent);
  add(enabled.gpu_usage, kGpuUsage, data.gpu_usage);
  // Degrees pass as if they were percent: 65 gives 0.65, and 110 is held at 1.0.
  add(enabled.gpu_temperature, kGpuTemperature, data.gpu_temperature);
  return values;
}

}  // namespace lumisk
