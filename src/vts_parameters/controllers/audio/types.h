// The records the audio level source exchanges with the page as JSON. Each
// is written with its keys in declared order; only AudioConfig (with its
// AudioEnabledParameters) is ever read, strictly: both required keys present,
// the interval an integer from 0 up, a key given twice in a message refused,
// the positional array form accepted, unknown keys skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

// Which of the two levels the monitor injects into VTube Studio.
struct AudioEnabledParameters {
  bool input_level = true;
  bool output_level = true;

  static constexpr std::string_view json_name = "AudioEnabledParameters";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_level", &AudioEnabledParameters::input_level),
                      json::field("output_level", &AudioEnabledParameters::output_level)};
  }
  static json::ReadResult<AudioEnabledParameters> read_json(const Json& value) {
    return json::read_record<AudioEnabledParameters>(value);
  }
  static json::ReadResult<AudioEnabledParameters> read_json_text(std::string_view text) {
    return json::read_record_text<AudioEnabledParameters>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const AudioEnabledParameters&) const = default;
};

struct AudioConfig {
  AudioEnabledParameters enabled_parameters;
  std::optional<std::string> input_device;   // absent, or matching no device: the default input
  std::optional<std::string> output_device;  // absent, or matching no device: the default output
  std::uint64_t update_interval_ms = 33;     // the monitor's pause between two passes

  static constexpr std::string_view json_name = "AudioConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("enabled_parameters", &AudioConfig::enabled_parameters),
                      json::field("input_device", &AudioConfig::input_device),
                      json::field("output_device", &AudioConfig::output_device),
                      json::field("update_interval_ms", &AudioConfig::update_interval_ms)};
  }
  static json::ReadResult<AudioConfig> read_json(const Json& value) { return json::read_record<AudioConfig>(value); }
  static json::ReadResult<AudioConfig> read_json_text(std::string_view text) {
    return json::read_record_text<AudioConfig>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const AudioConfig&) const = default;
};

// One measurement: both levels from 0.0 to 1.0 and when they were read, in
// milliseconds since the Unix epoch.
struct AudioData {
  float input_level = 0.0f;
  float output_level = 0.0f;
  std::uint64_t timestamp = 0;

  static constexpr std::string_view json_name = "AudioData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_level", &AudioData::input_level),
                      json::field("output_level", &AudioData::output_level),
                      json::field("timestamp", &AudioData::timestamp)};
  }
  static json::ReadResult<AudioData> read_json(const Json& value) { return json::read_record<AudioData>(value); }
  static json::ReadResult<AudioData> read_json_text(std::string_view text) {
    return json::read_record_text<AudioData>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const AudioData&) const = default;
};

// One entry of the device list. `name` is what the page shows and stores in
// `input_device` or `output_device`.
struct AudioDevice {
  std::string name;
  bool is_default = false;
  bool is_input = false;

  static constexpr std::string_view json_name = "AudioDevice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &AudioDevice::name), json::field("is_default", &AudioDevice::is_default),
                      json::field("is_input", &AudioDevice::is_input)};
  }
  static json::ReadResult<AudioDevice> read_json(const Json& value) { return json::read_record<AudioDevice>(value); }
  static json::ReadResult<AudioDevice> read_json_text(std::string_view text) {
    return json::read_record_text<AudioDevice>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const AudioDevice&) const = default;
};

}  // namespace lumisk
