// The graph engine's commands and the parameter monitor's. The command
// table (src/app/command_table.cpp) assembles every subsystem's rows.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

// Lifecycle, node-run and graph store commands.
std::vector<CommandRow> graph_commands();

// Parameter monitor commands (parameter_monitor_commands.cpp).
std::vector<CommandRow> parameter_monitor_commands();

}  // namespace lumisk
