// The OBS connection commands: connect (start_obs_connection,
// connect_obs_websocket), test an address without touching the held client
// (test_obs_connection), end the connection (stop_obs_connection,
// disconnect_obs_websocket) and report it (get_obs_connection_status,
// get_obs_connection_config, ping_obs_connection).
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> obs_connection_commands();

}  // namespace lumisk
