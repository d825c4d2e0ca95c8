// The eleven commands of the audio level source.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> audio_level_commands();

}  // namespace lumisk
