// The parameter core's commands.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> parameter_core_commands();

}  // namespace lumisk
