// The Twitch sign-in commands: start_twitch_auth, exchange_twitch_token,
// refresh_twitch_token, validate_twitch_token, logout_twitch and
// get_twitch_user_info. Each creates its own TwitchOAuth and keeps nothing.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> twitch_oauth_commands();

}  // namespace lumisk
