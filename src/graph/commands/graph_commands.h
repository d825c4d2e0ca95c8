// The graph engine's commands, and those of the graph trigger sources
// (parameter monitor, focused window, keyboard shortcuts).
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> graph_commands();
std::vector<CommandRow> graph_source_commands();

}  // namespace lumisk
