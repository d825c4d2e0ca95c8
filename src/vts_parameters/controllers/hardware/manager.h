// The hardware load monitor: each successful start runs a data collection
// task that samples the CPU, memory, load, uptime and GPU 0 every 100 ms,
// stores the sample in HardwareState and emits it as "hardware_data_update",
// and, when started with VTube Studio, a VTS update task that injects the
// enabled values of the latest sample every `update_interval_ms`.
//
// Threads: both tasks are coroutines on the async runtime; the GPU is read
// on the blocking pool, since loading NVML can take a while.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/hardware/hardware_state.h"
#include "vts_parameters/controllers/hardware/system_info.h"

namespace lumisk {

inline constexpr std::string_view kHardwareDataEvent = "hardware_data_update";
inline constexpr std::string_view kHardwareStartedEvent = "hardware_monitoring_started";

class HardwareError {
 public:
  enum class Kind { SystemInfo, GpuMonitoring, Configuration, MonitoringAlreadyStarted, MonitoringNotStarted };

  static HardwareError system_info(std::string detail) { return {Kind::SystemInfo, std::move(detail)}; }
  static HardwareError already_started() { return {Kind::MonitoringAlreadyStarted, {}}; }

  Kind kind() const { return m_kind; }
  // "System information error: …", "Monitoring already started", …
  std::string text() const;

 private:
  HardwareError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

  Kind m_kind;
  std::string m_detail;
};

// Made by each start command and dropped when it returns; the tasks keep
// their own shares of the state and the reader.
struct HardwareManager {
  AppHandle app_handle;
  Shared<HardwareState> state;
  std::shared_ptr<Guarded<SystemInfo>> system;
  bool vts_integration = false;

  // With a reader that has read every figure once (the CPU usage of the first
  // sample then covers the time since).
  static HardwareManager create(AppHandle app_handle, Shared<HardwareState> state);

  // Marks the state running under one hold of its lock, with the GPU probe,
  // starts the tasks and emits "hardware_monitoring_started". Fails, changing
  // nothing, while a run is going.
  std::expected<void, HardwareError> start_monitoring() const;
};

// Whether NVML loads and reports at least one GPU.
bool check_gpu_availability();

}  // namespace lumisk
