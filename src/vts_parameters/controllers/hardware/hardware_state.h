// The hardware load source's records and its one shared state. Records are
// written with their keys in declared order; only HardwareConfig (with its
// HardwareEnabledParameters) is ever read, strictly: every key required, a
// key given twice in a message refused, the positional array form accepted,
// unknown keys skipped.
//
// Threads: HardwareState sits behind one blocking mutex (Shared<HardwareState>),
// held for short copies, while a start probes the GPU and while the data task
// emits a sample.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/json.h"
#include "json/record.h"
#include "runtime/background.h"

namespace lumisk {

// One sample of the machine's load.
struct HardwareData {
  double cpu_usage = 0.0;          // percent, 0 to 100
  double cpu_temperature = 0.0;    // never measured
  std::uint64_t cpu_cores = 1;     // logical CPUs
  std::uint64_t memory_total = 0;  // bytes
  std::uint64_t memory_used = 0;   // bytes: total minus available
  std::uint64_t memory_available = 0;
  double memory_usage_percent = 0.0;
  double gpu_usage = 0.0;              // percent, GPU 0
  std::uint64_t gpu_memory_total = 0;  // MiB, truncated
  std::uint64_t gpu_memory_used = 0;   // MiB, truncated
  double gpu_memory_usage = 0.0;       // percent, from the byte counts
  double gpu_temperature = 0.0;        // degrees Celsius, whatever the unit setting
  bool gpu_available = false;          // NVML answered for device 0 on this tick
  double system_load = 0.0;            // one-minute load average
  std::uint64_t uptime = 0;            // seconds since boot
  std::uint64_t timestamp = 0;         // ms since the Unix epoch

  static constexpr std::string_view json_name = "HardwareData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("cpu_usage", &HardwareData::cpu_usage),
                      json::field("cpu_temperature", &HardwareData::cpu_temperature),
                      json::field("cpu_cores", &HardwareData::cpu_cores),
                      json::field("memory_total", &HardwareData::memory_total),
                      json::field("memory_used", &HardwareData::memory_used),
                      json::field("memory_available", &HardwareData::memory_available),
                      json::field("memory_usage_percent", &HardwareData::memory_usage_percent),
                      json::field("gpu_usage", &HardwareData::gpu_usage),
                      json::field("gpu_memory_total", &HardwareData::gpu_memory_total),
                      json::field("gpu_memory_used", &HardwareData::gpu_memory_used),
                      json::field("gpu_memory_usage", &HardwareData::gpu_memory_usage),
                      json::field("gpu_temperature", &HardwareData::gpu_temperature),
                      json::field("gpu_available", &HardwareData::gpu_available),
                      json::field("system_load", &HardwareData::system_load),
                      json::field("uptime", &HardwareData::uptime),
                      json::field("timestamp", &HardwareData::timestamp)};
  }
  static json::ReadResult<HardwareData> read_json(const Json& value) { return json::read_record<HardwareData>(value); }
  static json::ReadResult<HardwareData> read_json_text(std::string_view text) {
    return json::read_record_text<HardwareData>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const HardwareData&) const = default;
};

// Which values the VTS update task sends.
struct HardwareEnabledParameters {
  bool cpu_usage = true;
  bool memory_usage = true;
  bool memory_available = false;
  bool gpu_usage = true;
  bool gpu_temperature = true;

  static constexpr std::string_view json_name = "HardwareEnabledParameters";
  static constexpr auto json_fields() {
    return std::tuple{json::field("cpu_usage", &HardwareEnabledParameters::cpu_usage),
                      json::field("memory_usage", &HardwareEnabledParameters::memory_usage),
                      json::field("memory_available", &HardwareEnabledParameters::memory_available),
                      json::field("gpu_usage", &HardwareEnabledParameters::gpu_usage),
                      json::field("gpu_temperature", &HardwareEnabledParameters::gpu_temperature)};
  }
  static json::ReadResult<HardwareEnabledParameters> read_json(const Json& value) {
    return json::read_record<HardwareEnabledParameters>(value);
  }
  static json::ReadResult<HardwareEnabledParameters> read_json_text(std::string_view text) {
    return json::read_record_text<HardwareEnabledParameters>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const HardwareEnabledParameters&) const = default;
};

// Kept for the page's display only: temperatures are always sent in Celsius.
enum class TemperatureUnit { Celsius, Fahrenheit };

}  // namespace lumisk

template <>
struct lumisk::json::EnumNames<lumisk::TemperatureUnit> {
  static constexpr std::array values{std::pair{std::string_view("Celsius"), TemperatureUnit::Celsius},
                                     std::pair{std::string_view("Fahrenheit"), TemperatureUnit::Fahrenheit}};
};

namespace lumisk {

struct HardwareConfig {
  HardwareEnabledParameters enabled_parameters;
  // The VTS update task's period, read when that task starts; 0 ticks every
  // millisecond.
  std::uint64_t update_interval_ms = 100;
  TemperatureUnit temperature_unit = TemperatureUnit::Celsius;
  // Kept and returned only: the GPU is sampled on every tick regardless.
  bool enable_gpu_monitoring = true;

  static constexpr std::string_view json_name = "HardwareConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("enabled_parameters", &HardwareConfig::enabled_parameters),
                      json::field("update_interval_ms", &HardwareConfig::update_interval_ms),
                      json::field("temperature_unit", &HardwareConfig::temperature_unit),
                      json::field("enable_gpu_monitoring", &HardwareConfig::enable_gpu_monitoring)};
  }
  static json::ReadResult<HardwareConfig> read_json(const Json& value) {
    return json::read_record<HardwareConfig>(value);
  }
  static json::ReadResult<HardwareConfig> read_json_text(std::string_view text) {
    return json::read_record_text<HardwareConfig>(text);
  }
  Json write_json() const { return json::write_record(*this); }
  bool operator==(const HardwareConfig&) const = default;
};

struct HardwareState {
  HardwareData current_data;  // the latest sample, kept after a stop
  HardwareConfig config;
  // Begun by a start, ended by a stop; each task ends at its first look
  // that finds its run over, and a stop wakes its wait at once. A stop
  // followed at once by a start begins a newer run, so the earlier run's
  // tasks never go on beside the new ones.
  RunGate monitor;
  // The GPU probe of the last successful start (not refreshed by the ticks).
  bool gpu_available = false;
};

}  // namespace lumisk
