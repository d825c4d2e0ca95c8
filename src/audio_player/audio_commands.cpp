#include "audio_player/audio_commands.h"

namespace lumisk {

std::vector<CommandRow> audio_player_commands() { return {}; }

}  // namespace lumisk
