// The EventSub session commands: start_twitch_eventsub (unless a connected
// session on the same credentials is held, a new manager with the page's
// credentials replaces the held one), stop_twitch_eventsub (cancels the session and deletes its
// subscriptions) and get_twitch_eventsub_status.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> twitch_eventsub_commands();

}  // namespace lumisk
