// The OBS control commands: scenes, sources and inputs (get_obs_scenes,
// get_obs_sources, get_obs_input_list, set_obs_input_mute,
// set_obs_source_visibility), the program scene and the outputs
// (switch_obs_scene, start/stop streaming and recording, the virtual camera)
// and the screenshots that OBS saves (capture_obs_screenshot_*).
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> obs_control_commands();

}  // namespace lumisk
