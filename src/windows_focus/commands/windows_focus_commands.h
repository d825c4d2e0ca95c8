// Commands of the focused-window monitor. They work on the monitor the graph
// processor created; the start command never creates one.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> windows_focus_commands();

}  // namespace lumisk
