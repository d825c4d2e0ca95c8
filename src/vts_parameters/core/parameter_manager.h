#pragma once

#include <cstdint>

namespace lumisk {

struct ParameterManagerConfig {
  std::uint64_t auto_sync_interval_ms = 100;
  std::uint32_t max_parameters = 100;
  double default_parameter_min = -1.0;
  double default_parameter_max = 1.0;
  bool enable_validation = true;
};

// The registry of VTube Studio's parameters and of the ones this program created.
class VTSParameterManager {
 public:
  explicit VTSParameterManager(ParameterManagerConfig config) : m_config(config) {}
  const ParameterManagerConfig& config() const { return m_config; }

 private:
  ParameterManagerConfig m_config;
};

inline VTSParameterManager create_parameter_manager(ParameterManagerConfig config) {
  return VTSParameterManager(config);
}

}  // namespace lumisk
