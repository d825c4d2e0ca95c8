#include "vts_parameters/controllers/lol/lol_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace lumisk {
namespace {

const LoLPlayer* first_named(const std::vector<LoLPlayer>& players, const std::string& name,
                             const std::optional<std::string> LoLPlayer::*member) {
  for (const auto& player : players) {
    if (player.isBot.value_or(false)) continue;
    if (player.*member && *(player.*member) == name) return &player;
  }
  return nullptr;
}

// `numerator / denominator` within [0, 1]; 0 without both or for a divisor
// that is not positive.
double ratio(const std::optional<double>& numerator, const std::optional<double>& denominator) {
  if (!numerator || !denominator || !(*denominator > 0.0)) return 0.0;
  return std::clamp(*numerator / *denominator, 0.0, 1.0);
}

double count(const std::optional<std::uint32_t>& value, double ceiling) {
  return value ? std::min(static_cast<double>(*value), ceiling) : 0.0;
}

double ability_level(const std::optional<LoLAbility>& ability, double ceiling) {
  return ability ? count(ability->abilityLevel, ceiling) : 0.0;
}

ParameterValue value_of(const char* name, double value) {
  return ParameterValue{name, value, std::nullopt, std::nullopt};
}

}  // namespace

std::vector<CustomParameter> LoLParameterDefinitions::get_all_parameters() {
  return {
      {"LMSK_LOL_Health", "LoL Champion Health Percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {"LMSK_LOL_Mana", "LoL Champion Mana/Energy Percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {"LMSK_LOL_Level", "LoL Champion Level (1-18)", 1.0, 18.0, 1.0},
      {"LMSK_LOL_Kills", "LoL Kill Count (0-20)", 0.0, 20.0, 0.0},
      {"LMSK_LOL_Deaths", "LoL Death Count (0-20)", 0.0, 20.0, 0.0},
      {"LMSK_LOL_Assists", "LoL Assist Count (0-20)", 0.0, 20.0, 0.0},
      {"LMSK_LOL_Gold", "LoL Current Gold (0-5000)", 0.0, 5000.0, 0.0},
      {"LMSK_LOL_Dead", "LoL Champion Death State (0/1)", 0.0, 1.0, 0.0},
      {"LMSK_LOL_Respawning", "LoL Respawn Timer (0-60 seconds)", 0.0, 60.0, 0.0},
      {"LMSK_LOL_Q_Level", "LoL Q Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"LMSK_LOL_W_Level", "LoL W Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"LMSK_LOL_E_Level", "LoL E Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"LMSK_LOL_R_Level", "LoL R Ultimate Level (0-3)", 0.0, 3.0, 0.0},
  };
}

std::vector<std::string> LoLParameterDefinitions::parameter_names() {
  std::vector<std::string> names;
  for (auto& parameter : get_all_parameters()) names.push_back(std::move(parameter.parameter_name));
  return names;
}

const LoLPlayer* find_own_player(const LoLData& data) {
  if (!data.activePlayer || !data.allPlayers) return nullptr;
  const auto& active = *data.activePlayer;
  if (active.summonerName) {
    if (const auto* found = first_named(*data.allPlayers, *active.summonerName, &LoLPlayer::summonerName)) return found;
  }
  if (active.championName) return first_named(*data.allPlayers, *active.championName, &LoLPlayer::championName);
  return nullptr;
}

std::vector<ParameterValue> LoLParameterDefinitions::lol_data_to_parameter_values(const LoLData& data) {
  static const LoLActivePlayer kNoActivePlayer;
  static const LoLPlayer kNoPlayer;
  const auto& active = data.activePlayer ? *data.activePlayer : kNoActivePlayer;
  const auto* found = find_own_player(data);
  const auto& own = found != nullptr ? *found : kNoPlayer;
  const LoLChampionStats stats = active.championStats.value_or(LoLChampionStats{});
  const LoLScores scores = own.scores.value_or(LoLScores{});
  const LoLAbilities abilities = active.abilities.value_or(LoLAbilities{});

  const double level = active.level ? std::clamp(static_cast<double>(*active.level), 1.0, 18.0) : 1.0;
  // std::round rounds halves away from zero, as the gold value wants.
  const double gold = active.currentGold ? std::clamp(std::round(*active.currentGold), 0.0, 5000.0) : 0.0;
  const double respawn = own.respawnTimer ? std::clamp(*own.respawnTimer, 0.0, 60.0) : 0.0;

  return {
      value_of("LMSK_LOL_Health", ratio(stats.currentHealth, stats.maxHealth)),
      value_of("LMSK_LOL_Mana", ratio(stats.resourceValue, stats.resourceMax)),
      value_of("LMSK_LOL_Level", level),
      value_of("LMSK_LOL_Kills", count(scores.kills, 20.0)),
      value_of("LMSK_LOL_Deaths", count(scores.deaths, 20.0)),
      value_of("LMSK_LOL_Assists", count(scores.assists, 20.0)),
      value_of("LMSK_LOL_Gold", gold),
      value_of("LMSK_LOL_Dead", own.isDead.value_or(false) ? 1.0 : 0.0),
      value_of("LMSK_LOL_Respawning", respawn),
      value_of("LMSK_LOL_Q_Level", ability_level(abilities.Q, 5.0)),
      value_of("LMSK_LOL_W_Level", ability_level(abilities.W, 5.0)),
      value_of("LMSK_LOL_E_Level", ability_level(abilities.E, 5.0)),
      value_of("LMSK_LOL_R_Level", ability_level(abilities.R, 3.0)),
  };
}

}  // namespace lumisk
