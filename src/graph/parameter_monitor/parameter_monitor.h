#pragma once

namespace lumisk {

// The application-wide VTube Studio parameter monitor.
class ParameterMonitor {
 public:
  ParameterMonitor() = default;
};

}  // namespace lumisk
