// The fourteen shared states of the process, registered once at start-up.
#pragma once

#include <optional>

#include "graph/executor/graph_processor.h"
#include "graph/keyboard_manager/graph_keyboard_manager.h"
#include "graph/parameter_monitor/parameter_monitor.h"
#include "runtime/async_shared_mutex.h"
#include "runtime/guarded.h"
#include "runtime/state_registry.h"
#include "twitch/eventsub/eventsub_manager.h"
#include "vts_parameters/controllers/audio/audio_state.h"
#include "vts_parameters/controllers/gamepad/gamepad_state.h"
#include "vts_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"
#include "vts_parameters/controllers/hardware/hardware_state.h"
#include "vts_parameters/controllers/lol/lol_manager.h"
#include "vts_parameters/controllers/manual/controller_state.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"
#include "vts_parameters/controllers/time/time_state.h"
#include "vts_parameters/core/parameter_manager.h"
#include "windows_focus/windows_focus_monitor.h"

namespace lumisk {

// The registry configuration the process starts with.
ParameterManagerConfig default_parameter_manager_config();

// Creates the parameter registry and registers the states in their fixed order.
void register_shared_states(StateRegistry& registry);

}  // namespace lumisk
