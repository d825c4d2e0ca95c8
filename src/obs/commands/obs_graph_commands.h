// The OBS graph-trigger commands: each posts one OBS kind of GraphEvent,
// built from its arguments unchanged, on the current graph processor's queue,
// where the OBS event listener posts what OBS Studio reports. They need no OBS
// connection.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> obs_graph_commands();

}  // namespace lumisk
