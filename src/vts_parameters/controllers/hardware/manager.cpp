#include "vts_parameters/controllers/hardware/manager.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "json/time_stamps.h"
#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/controllers/hardware/hardware_parameters.h"
#include "vts_parameters/controllers/hardware/nvml.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSampleInterval{100};
// Caps the VTS period so that its deadline cannot overflow; far beyond any
// sensible interval.
constexpr std::uint64_t kLongestPeriodMs = 365ULL * 24 * 3600 * 1000;

// Both tasks' schedules: the first tick at once, and a tick that comes late
// moves the later ones instead of bunching them up.
TickSchedule ticks_of(Clock::duration period) { return TickSchedule(period, CatchUp::Skip); }

HardwareData sample_system(Guarded<SystemInfo>& system) {
  HardwareData data;
  system.with([&](SystemInfo& reader) {
    reader.refresh_cpu();
    reader.refresh_memory();
    data.cpu_usage = static_cast<double>(reader.cpu_usage());
    data.cpu_cores = reader.cpu_count();
    data.memory_total = reader.memory_total();
    data.memory_available = reader.memory_available();
    data.system_load = reader.load_average_one();
    data.uptime = reader.uptime();
  });
  data.memory_used = data.memory_total - data.memory_available;
  data.memory_usage_percent =
      data.memory_total == 0 ? 0.0
                             : static_cast<double>(data.memory_used) / static_cast<double>(data.memory_total) * 100.0;
  return data;
}

asio::awaitable<void> collect_data(AppHandle app, Shared<HardwareState> state,
                                   std::shared_ptr<Guarded<SystemInfo>> system, RunGate::Run run) {
  auto ticks = ticks_of(kSampleInterval);
  // Shared with the blocking job, which may outlive a task torn down with
  // the runtime.
  auto gpu_monitor = std::make_shared<GpuMonitor>();
  for (;;) {
    if (!co_await run.async_wait_until(ticks.next())) co_return;
    HardwareData data = sample_system(*system);
    const auto now = Clock::now();
    GpuReading gpu;
    if (!gpu_monitor->backing_off(now)) {
      // Loading and starting NVML may take long on a real driver: off the
      // runtime's workers. Without a library nothing leaves the task.
      // Named, not a temporary of the co_await: g++ 12 mishandles those.
      auto job = [gpu_monitor, now] { return gpu_monitor->read(now); };
      const GpuReading reading = co_await app.runtime().run_blocking(std::move(job));
      gpu = reading;
    }
    data.gpu_available = gpu.available;
    data.gpu_usage = gpu.usage;
    data.gpu_memory_total = gpu.memory_total;
    data.gpu_memory_used = gpu.memory_used;
    data.gpu_memory_usage = gpu.memory_usage;
    data.gpu_temperature = gpu.temperature;
    data.timestamp = unix_millis_now();
    state->with([&](HardwareState& s) {
      // A sample measured across a stop, or across a stop and a new start,
      // belongs to no run any more.
      if (!run.active()) return;
      s.current_data = data;
      (void)app.emit_text(kHardwareDataEvent, json::write_record_text(data));
    });
  }
}

asio::awaitable<void> update_vts(AppHandle app, Shared<HardwareState> state, RunGate::Run run) {
  const auto interval_ms = state->with([](const HardwareState& s) { return s.config.update_interval_ms; });
  // 0 cannot be a period: it ticks every millisecond, never in a busy loop.
  auto ticks = ticks_of(std::chrono::milliseconds(std::clamp<std::uint64_t>(interval_ms, 1, kLongestPeriodMs)));
  const InjectRequest shape{InjectType::InjectParameterValues, false, InjectMode::Set, InjectValueForm::Full};
  for (;;) {
    if (!co_await run.async_wait_until(ticks.next())) co_return;
    const auto [data, config] = state->with([](const HardwareState& s) { return std::pair{s.current_data, s.config}; });
    const auto values = HardwareParameterDefinitions::hardware_data_to_parameter_values(data, config);
    if (values.empty()) continue;
    if (auto sent = emit_parameter_request_text(app, inject_request_text(values, shape)); !sent) {
      const auto error = HardwareError::system_info("Failed to emit VTS parameter request: " + sent.error());
      log_error("Failed to inject VTS parameters: {}", error.text());
    }
  }
}

}  // namespace

std::string HardwareError::text() const {
  switch (m_kind) {
    case Kind::SystemInfo:
      return "System information error: " + m_detail;
    case Kind::GpuMonitoring:
      return "GPU monitoring error: " + m_detail;
    case Kind::Configuration:
      return "Configuration error: " + m_detail;
    case Kind::MonitoringAlreadyStarted:
      return "Monitoring already started";
    case Kind::MonitoringNotStarted:
      return "Monitoring not started";
  }
  return m_detail;
}

HardwareManager HardwareManager::create(AppHandle app_handle, Shared<HardwareState> state) {
  auto system = std::make_shared<Guarded<SystemInfo>>();
  system->with([](SystemInfo& reader) { reader.refresh_all(); });
  return HardwareManager{std::move(app_handle), std::move(state), std::move(system), false};
}

std::expected<void, HardwareError> HardwareManager::start_monitoring() const {
  const auto run = state->with([&](HardwareState& s) {
    // One hold of the lock: two starts at the same time cannot both succeed.
    auto begun = s.monitor.begin();
    if (begun) s.gpu_available = check_gpu_availability();
    return begun;
  });
  if (!run) return std::unexpected(HardwareError::already_started());
  // Both tasks wake ten times a second to do little: on the pollers' thread.
  auto executor = app_handle.runtime().ticker_executor();
  asio::co_spawn(executor, collect_data(app_handle, state, system, *run),
                 spawn_logged("[Hardware] Data collection task"));
  if (vts_integration) {
    asio::co_spawn(executor, update_vts(app_handle, state, *run), spawn_logged("[Hardware] VTS update task"));
  }
  (void)app_handle.emit(kHardwareStartedEvent, Json(nullptr));
  return {};
}

bool check_gpu_availability() { return probe_gpu(); }

}  // namespace lumisk
