// The parameter core's commands: creation and injection, groups, and the
// registry's synchronisation and queries. Every row runs as its own task.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> parameter_core_commands();

}  // namespace lumisk
