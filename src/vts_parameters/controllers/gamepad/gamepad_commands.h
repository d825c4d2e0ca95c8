// The gamepad source's nine commands. Every row runs as its own task.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> gamepad_commands();

}  // namespace lumisk
