// The thirteen VTube Studio parameters of the League of Legends source, and
// the mapping from one live-data answer to their values.
#pragma once

#include <string>
#include <vector>

#include "vts_parameters/controllers/lol/types.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

struct LoLParameterDefinitions {
  // Health, Mana, Level, Kills, Deaths, Assists, Gold, Dead, Respawning and
  // the Q, W, E and R levels, in that order.
  static std::vector<CustomParameter> get_all_parameters();
  static std::vector<std::string> parameter_names();
  // Exactly thirteen values in the order above, each inside its parameter's
  // range whatever the answer holds or lacks; weight and face_found absent.
  static std::vector<ParameterValue> lol_data_to_parameter_values(const LoLData& data);
};

// The user's own entry of the player list: the first non-bot entry with the
// active player's summoner name, else the first with its champion name.
const LoLPlayer* find_own_player(const LoLData& data);

}  // namespace lumisk
