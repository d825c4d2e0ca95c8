#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumisk {

struct AudioEnabledParameters {
  bool input_level = true;
  bool output_level = true;
};

struct AudioConfig {
  AudioEnabledParameters enabled_parameters;
  std::optional<std::string> input_device;   // absent: the default device
  std::optional<std::string> output_device;  // absent: the default device
  std::uint64_t update_interval_ms = 33;
};

struct AudioLevels {
  float input_level = 0;
  float output_level = 0;
  std::uint64_t timestamp_ms = 0;
};

inline std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct AudioState {
  bool monitoring = false;
  AudioConfig config;
  AudioLevels latest{0, 0, unix_millis_now()};
};

}  // namespace lumisk
