// The graph engine's commands, and those of the graph trigger sources
// (parameter monitor, focused window, keyboard shortcuts).
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

// Lifecycle, node-run and graph store commands.
std::vector<CommandRow> graph_commands();
// Parameter monitor and focused-window commands.
std::vector<CommandRow> graph_source_commands();

// Parameter monitor commands (parameter_monitor_commands.cpp).
std::vector<CommandRow> parameter_monitor_commands();

}  // namespace lumisk
