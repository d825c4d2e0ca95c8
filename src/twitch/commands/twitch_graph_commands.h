// The Twitch graph-trigger commands (the page relays each Twitch
// notification to the one of the same name) and the Twitch test commands,
// which simulate the same events without a Twitch connection. Each posts one
// Twitch GraphEvent on the current graph processor's queue; the stream status
// test instead emits the stream display event the notification fan-out
// would.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> twitch_graph_commands();
std::vector<CommandRow> twitch_test_commands();

}  // namespace lumisk
