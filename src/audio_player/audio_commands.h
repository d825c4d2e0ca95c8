// The sound-file player's command.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> audio_player_commands();

}  // namespace lumisk
