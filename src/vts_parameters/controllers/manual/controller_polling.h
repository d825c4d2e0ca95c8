// The polling of a custom controller: while a controller is switched on with
// polling enabled, a task on the runtime's pollers' thread looks at it every
// 250 ms and, once its value has stood still for more than 750 ms, sends
// that value to VTube Studio again. A change is injected by the path that makes it; the
// task only repeats the value between changes, and never sends a controller
// whose value was not changed since it was created or restored.
//
// A controller has at most one task: starting polling for a controller whose
// task still runs (switched on twice, off and on within one tick, restored
// again) leaves that task alone. The task ends at its first tick that finds
// the controller gone, switched off or with polling disabled.
//
// Threads: callable from any thread; the task runs on the runtime's pollers'
// thread and holds the controller state's lock only within one pass.
#pragma once

#include <chrono>
#include <string>

#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/manual/controller_state.h"

namespace lumisk {

inline constexpr std::chrono::milliseconds kControllerPollInterval{250};
// A value must be older than this (in whole milliseconds) to be sent again.
inline constexpr std::chrono::milliseconds kControllerQuietPeriod{750};

// Starts the controller's polling task unless one runs; returns at once.
void start_controller_polling(const AppHandle& app, std::string controller_id,
                              const Shared<CustomParameterControllerState>& state);

// The inject request of one controller value: {"data": {"face_found": false,
// "mode": "set", "parameter_values": [{"id", "value", "weight": 1.0}]},
// "type": "inject_parameter_values"}.
Json controller_inject_request(const std::string& parameter_name, double value);

}  // namespace lumisk
