#pragma once

#include <cstdint>
#include <string>

namespace lumisk {

struct HardwareEnabledParameters {
  bool cpu_usage = true;
  bool memory_usage = true;
  bool memory_available = false;
  bool gpu_usage = true;
  bool gpu_temperature = true;
};

struct HardwareConfig {
  std::uint64_t update_interval_ms = 100;
  HardwareEnabledParameters enabled_parameters;
  std::string temperature_unit = "Celsius";
  bool enable_gpu_monitoring = true;
};

struct HardwareState {
  bool monitoring = false;
  bool gpu_available = false;
  HardwareConfig config;
};

}  // namespace lumisk
