#include "vts_parameters/controllers/time/time_source.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <ctime>
#include <utility>

#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/core/batch_operations.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

constexpr const char* kTimeTag = "Time";
constexpr std::uint32_t kSecondsPerMinute = 60;
constexpr std::uint32_t kSecondsPerHour = 3600;

// The clock task. Its log lines keep the words that readers of the log know
// ("thread"), though it is a task on the pollers' thread.
asio::awaitable<void> clock_task(AppHandle app, Shared<TimeState> state, bool vts_enabled, RunGate::Run run) {
  log("[Time] Starting time monitoring thread");
  const auto interval = [&] {
    return std::chrono::milliseconds(state->with([](const TimeState& s) { return s.update_interval_ms; }));
  };
  // A pause after each tick: the period is the interval plus the tick's work.
  TickSchedule ticks(interval(), CatchUp::Pause);
  while (co_await run.async_wait_until(ticks.next())) {
    const TimeData reading = read_local_time(std::chrono::system_clock::now());
    state->with([&](TimeState& s) { s.current_time = reading; });
    (void)app.emit(kTimeDataEvent, reading.write_json());
    if (vts_enabled) inject_vts_parameters(reading, app);
    ticks.set_period(interval());
  }
  log("[Time] Time monitoring thread stopped");
}

Json time_inject_request(const TimeData& data, InjectMode mode) {
  const auto values = TimeParameterDefinitions::time_data_to_parameter_values(data);
  return inject_request(values, {InjectType::InjectParameterValues, false, mode, InjectValueForm::Full});
}

}  // namespace

std::vector<CustomParameter> TimeParameterDefinitions::get_all_parameters() {
  return {{"LMSK_Seconds", "Current second (0-59)", 0, 59, 0},
          {"LMSK_Minutes", "Current minute (0-59)", 0, 59, 0},
          {"LMSK_Hours", "Current hour (0-23)", 0, 23, 0}};
}

std::vector<std::string> TimeParameterDefinitions::parameter_names() {
  std::vector<std::string> names;
  for (const auto& parameter : get_all_parameters()) names.push_back(parameter.parameter_name);
  return names;
}

std::vector<ParameterValue> TimeParameterDefinitions::time_data_to_parameter_values(const TimeData& data) {
  return {{"LMSK_Seconds", static_cast<double>(data.seconds), 1.0, false},
          {"LMSK_Minutes", static_cast<double>(data.minutes), 1.0, false},
          {"LMSK_Hours", static_cast<double>(data.hours), 1.0, false}};
}

TimeData read_local_time(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // localtime_r alone keeps the zone it first read: a zone the user changes
  // while the clock runs shows at the next tick.
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  // A leap second (tm_sec 60, in a zone that counts them) reads as the last
  // second of its minute; left at 60 it would carry into the next minute,
  // and at 23:59:60 into hour 24.
  const auto second = std::min(static_cast<std::uint32_t>(local.tm_sec), kSecondsPerMinute - 1);
  const auto of_day = static_cast<std::uint32_t>(local.tm_hour) * kSecondsPerHour +
                      static_cast<std::uint32_t>(local.tm_min) * kSecondsPerMinute + second;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  TimeData data;
  data.seconds = of_day % kSecondsPerMinute;
  data.minutes = (of_day / kSecondsPerMinute) % kSecondsPerMinute;
  data.hours = of_day / kSecondsPerHour;
  data.timestamp = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return data;
}

void inject_vts_parameters(const TimeData& data, const AppHandle& app) {
  (void)emit_parameter_request(app, time_inject_request(data, InjectMode::Set));
}

void TimeManager::start_monitoring() const {
  auto run = state->with([](TimeState& s) { return s.clock.begin(); });
  if (!run) {
    log("[Time] Warning: Time monitoring already active, skipping duplicate start");
    return;
  }
  // It wakes twice a second to do little: on the pollers' thread.
  asio::co_spawn(app.runtime().ticker_executor(), clock_task(app, state, vts_enabled, std::move(*run)),
                 spawn_logged("[Time] Clock task"));
}

// ---- commands ----------------------------------------------------------------

namespace {

CommandTask start_time_monitoring(AppHandle app, Shared<TimeState> state) {
  log("[Time] Starting time monitoring (basic mode)");
  TimeManager{std::move(app), std::move(state), false}.start_monitoring();
  log("[Time] Time monitoring started successfully");
  co_return ok_null();
}

CommandTask start_time_monitoring_with_vts(AppHandle app, Shared<TimeState> state) {
  log("[Time] Starting time monitoring with VTS integration");
  TimeManager{std::move(app), std::move(state), true}.start_monitoring();
  log("[Time] Time monitoring with VTS started successfully");
  co_return ok_null();
}

CommandTask stop_time_monitoring(Shared<TimeState> state) {
  log("[Time] Stopping time monitoring");
  state->with([](TimeState& s) { s.clock.stop(); });
  log("[Time] Time monitoring stopped successfully");
  co_return ok_null();
}

CommandTask get_current_time(Shared<TimeState> state) {
  co_return state->with([](const TimeState& s) { return s.current_time; }).write_json();
}

CommandTask create_time_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return create_parameters_command(std::move(app), std::move(manager), TimeParameterDefinitions::get_all_parameters(),
                                   std::string(kTimeTag));
}

CommandTask delete_time_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return delete_parameters_command(std::move(app), std::move(manager), TimeParameterDefinitions::parameter_names(),
                                   std::string(kTimeTag));
}

// Works with or without the clock task, from the last stored reading; the
// request carries no "mode" (the relay then sets).
CommandTask inject_time_parameters(AppHandle app, Shared<TimeState> state) {
  const TimeData reading = state->with([](const TimeState& s) { return s.current_time; });
  if (auto sent = emit_parameter_request(app, time_inject_request(reading, InjectMode::Omitted)); !sent)
    co_return command_error(std::move(sent.error()));
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> time_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_time_monitoring", &start_time_monitoring));
  rows.push_back(task_command("start_time_monitoring_with_vts", &start_time_monitoring_with_vts));
  rows.push_back(task_command("stop_time_monitoring", &stop_time_monitoring));
  rows.push_back(task_command("get_current_time", &get_current_time));
  rows.push_back(task_command("create_time_parameters", &create_time_parameters));
  rows.push_back(task_command("delete_time_parameters", &delete_time_parameters));
  rows.push_back(task_command("inject_time_parameters", &inject_time_parameters));
  return rows;
}

}  // namespace lumisk
