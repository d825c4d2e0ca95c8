// The clock source: a task on the runtime's pollers' thread that reads the
// local time every 500 ms (a pause after each tick), keeps the reading in the
// TimeState, sends it to the page as "time-data-update" and, in VTS mode,
// injects it into "LMSK_Seconds", "LMSK_Minutes" and "LMSK_Hours".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "runtime/app_handle.h"
#include "runtime/command_table.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/time/time_state.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

inline constexpr std::string_view kTimeDataEvent = "time-data-update";

struct TimeParameterDefinitions {
  // Seconds, minutes, hours.
  static std::vector<CustomParameter> get_all_parameters();
  static std::vector<std::string> parameter_names();
  // In the order of the definitions, weight 1.0 and face_found false.
  static std::vector<ParameterValue> time_data_to_parameter_values(const TimeData& data);
};

// The reading of `now` in the process's local time zone (TZ).
TimeData read_local_time(std::chrono::system_clock::time_point now);

// One inject request of a reading, with "mode": "set"; a failed emit is
// ignored (the page drops requests while VTube Studio is away anyway).
void inject_vts_parameters(const TimeData& data, const AppHandle& app);

// Built by each start command and run once.
struct TimeManager {
  AppHandle app;
  Shared<TimeState> state;
  bool vts_enabled = false;

  // Starts the clock task unless the state's run gate says one runs (then a
  // warning line, and the running task keeps its mode).
  void start_monitoring() const;
};

// The seven commands of the clock source.
std::vector<CommandRow> time_commands();

}  // namespace lumisk
