// The League of Legends live client data: the answer of the game client's
// "/liveclientdata/allgamedata", read strictly into typed records. Every
// member is optional (missing or null), the keys are the game's own wire
// names, unknown keys are skipped with their value, a known key given twice
// fails the read, and each record may also come as an array of its members
// in the declared order. The records are only read: nothing writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace lumisk {

// One summoner spell of the active player.
struct LoLSummonerSpell {
  std::optional<std::string> displayName;
  std::optional<std::string> rawDescription;
  std::optional<std::string> rawDisplayName;

  static constexpr std::string_view json_name = "SummonerSpell";
  static constexpr auto json_fields() {
    using T = LoLSummonerSpell;
    return std::tuple{json::field("displayName", &T::displayName), json::field("rawDescription", &T::rawDescription),
                      json::field("rawDisplayName", &T::rawDisplayName)};
  }
};

struct LoLSummonerSpells {
  std::optional<LoLSummonerSpell> summonerSpellOne;
  std::optional<LoLSummonerSpell> summonerSpellTwo;

  static constexpr std::string_view json_name = "SummonerSpells";
  static constexpr auto json_fields() {
    using T = LoLSummonerSpells;
    return std::tuple{json::field("summonerSpellOne", &T::summonerSpellOne),
                      json::field("summonerSpellTwo", &T::summonerSpellTwo)};
  }
};

// One ability slot; its `id` is text (a rune's is a number).
struct LoLAbility {
  std::optional<std::uint32_t> abilityLevel;
  std::optional<std::string> displayName;
  std::optional<std::string> id;
  std::optional<std::string> rawDescription;
  std::optional<std::string> rawDisplayName;

  static constexpr std::string_view json_name = "Ability";
  static constexpr auto json_fields() {
    using T = LoLAbility;
    return std::tuple{json::field("abilityLevel", &T::abilityLevel), json::field("displayName", &T::displayName),
                      json::field("id", &T::id), json::field("rawDescription", &T::rawDescription),
                      json::field("rawDisplayName", &T::rawDisplayName)};
  }
};

// The four slots; the game's "Passive" is an unknown key and skipped.
struct LoLAbilities {
  std::optional<LoLAbility> Q;
  std::optional<LoLAbility> W;
  std::optional<LoLAbility> E;
  std::optional<LoLAbility> R;

  static constexpr std::string_view json_name = "Abilities";
  static constexpr auto json_fields() {
    using T = LoLAbilities;
    return std::tuple{json::field("Q", &T::Q), json::field("W", &T::W), json::field("E", &T::E),
                      json::field("R", &T::R)};
  }
};

struct LoLChampionStats {
  std::optional<double> currentHealth;
  std::optional<double> maxHealth;
  std::optional<double> resourceValue;
  std::optional<double> resourceMax;

  static constexpr std::string_view json_name = "ChampionStats";
  static constexpr auto json_fields() {
    using T = LoLChampionStats;
    return std::tuple{json::field("currentHealth", &T::currentHealth), json::field("maxHealth", &T::maxHealth),
                      json::field("resourceValue", &T::resourceValue), json::field("resourceMax", &T::resourceMax)};
  }
};

// The champion the user plays.
struct LoLActivePlayer {
  std::optional<std::string> championName;
  std::optional<std::uint32_t> level;
  std::optional<LoLChampionStats> championStats;
  std::optional<double> currentGold;
  std::optional<LoLAbilities> abilities;
  std::optional<LoLSummonerSpells> summonerSpells;
  std::optional<std::string> summonerName;

  static constexpr std::string_view json_name = "ActivePlayer";
  static constexpr auto json_fields() {
    using T = LoLActivePlayer;
    return std::tuple{
        json::field("championName", &T::championName),   json::field("level", &T::level),
        json::field("championStats", &T::championStats), json::field("currentGold", &T::currentGold),
        json::field("abilities", &T::abilities),         json::field("summonerSpells", &T::summonerSpells),
        json::field("summonerName", &T::summonerName)};
  }
};

struct LoLScores {
  std::optional<std::uint32_t> assists;
  std::optional<std::uint32_t> deaths;
  std::optional<std::uint32_t> kills;
  std::optional<double> wardScore;

  static constexpr std::string_view json_name = "Scores";
  static constexpr auto json_fields() {
    using T = LoLScores;
    return std::tuple{json::field("assists", &T::assists), json::field("deaths", &T::deaths),
                      json::field("kills", &T::kills), json::field("wardScore", &T::wardScore)};
  }
};

struct LoLItem {
  std::optional<bool> canUse;
  std::optional<bool> consumable;
  std::optional<std::uint32_t> count;
  std::optional<std::string> displayName;
  std::optional<std::uint32_t> itemID;
  std::optional<std::uint32_t> price;
  std::optional<std::string> rawDescription;
  std::optional<std::string> rawDisplayName;
  std::optional<std::uint32_t> slot;

  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() {
    using T = LoLItem;
    return std::tuple{json::field("canUse", &T::canUse),
                      json::field("consumable", &T::consumable),
                      json::field("count", &T::count),
                      json::field("displayName", &T::displayName),
                      json::field("itemID", &T::itemID),
                      json::field("price", &T::price),
                      json::field("rawDescription", &T::rawDescription),
                      json::field("rawDisplayName", &T::rawDisplayName),
                      json::field("slot", &T::slot)};
  }
};

// A keystone, a rune tree or a general rune: the same four members.
struct LoLRune {
  std::optional<std::string> displayName;
  std::optional<std::uint32_t> id;
  std::optional<std::string> rawDescription;
  std::optional<std::string> rawDisplayName;

  static constexpr std::string_view json_name = "Rune";
  static constexpr auto json_fields() {
    using T = LoLRune;
    return std::tuple{json::field("displayName", &T::displayName), json::field("id", &T::id),
                      json::field("rawDescription", &T::rawDescription),
                      json::field("rawDisplayName", &T::rawDisplayName)};
  }
};
using LoLRuneTree = LoLRune;
using LoLGeneralRune = LoLRune;

struct LoLStatRune {
  std::optional<std::uint32_t> id;
  std::optional<std::string> rawDescription;

  static constexpr std::string_view json_name = "StatRune";
  static constexpr auto json_fields() {
    using T = LoLStatRune;
    return std::tuple{json::field("id", &T::id), json::field("rawDescription", &T::rawDescription)};
  }
};

struct LoLRunes {
  std::optional<LoLRune> keystone;
  std::optional<LoLRuneTree> primaryRuneTree;
  std::optional<LoLRuneTree> secondaryRuneTree;
  std::optional<std::vector<LoLGeneralRune>> generalRunes;
  std::optional<std::vector<LoLStatRune>> statRunes;

  static constexpr std::string_view json_name = "Runes";
  static constexpr auto json_fields() {
    using T = LoLRunes;
    return std::tuple{json::field("keystone", &T::keystone), json::field("primaryRuneTree", &T::primaryRuneTree),
                      json::field("secondaryRuneTree", &T::secondaryRuneTree),
                      json::field("generalRunes", &T::generalRunes), json::field("statRunes", &T::statRunes)};
  }
};

// One entry of the match's player list (bots included).
struct LoLPlayer {
  std::optional<std::string> championName;
  std::optional<bool> isBot;
  std::optional<bool> isDead;
  std::optional<std::vector<LoLItem>> items;
  std::optional<std::uint32_t> level;
  std::optional<std::string> position;
  std::optional<std::string> rawChampionName;
  std::optional<double> respawnTimer;
  std::optional<LoLRunes> runes;
  std::optional<LoLScores> scores;
  std::optional<std::uint32_t> skinID;
  std::optional<std::string> summonerName;
  std::optional<std::string> team;

  static constexpr std::string_view json_name = "Player";
  static constexpr auto json_fields() {
    using T = LoLPlayer;
    return std::tuple{json::field("championName", &T::championName),
                      json::field("isBot", &T::isBot),
                      json::field("isDead", &T::isDead),
                      json::field("items", &T::items),
                      json::field("level", &T::level),
                      json::field("position", &T::position),
                      json::field("rawChampionName", &T::rawChampionName),
                      json::field("respawnTimer", &T::respawnTimer),
                      json::field("runes", &T::runes),
                      json::field("scores", &T::scores),
                      json::field("skinID", &T::skinID),
                      json::field("summonerName", &T::summonerName),
                      json::field("team", &T::team)};
  }
};

// The match; present means a match runs.
struct LoLGameData {
  std::optional<std::string> gameMode;
  std::optional<double> gameTime;
  std::optional<std::string> mapName;
  std::optional<std::uint32_t> mapNumber;
  std::optional<std::string> mapTerrain;

  static constexpr std::string_view json_name = "GameData";
  static constexpr auto json_fields() {
    using T = LoLGameData;
    return std::tuple{json::field("gameMode", &T::gameMode), json::field("gameTime", &T::gameTime),
                      json::field("mapName", &T::mapName), json::field("mapNumber", &T::mapNumber),
                      json::field("mapTerrain", &T::mapTerrain)};
  }
};

// The whole answer. Unlike its members, the root may not be null.
struct LoLData {
  std::optional<LoLActivePlayer> activePlayer;
  std::optional<std::vector<LoLPlayer>> allPlayers;
  std::optional<LoLGameData> gameData;

  static constexpr std::string_view json_name = "LoLData";
  static constexpr auto json_fields() {
    using T = LoLData;
    return std::tuple{json::field("activePlayer", &T::activePlayer), json::field("allPlayers", &T::allPlayers),
                      json::field("gameData", &T::gameData)};
  }
};

// Reads one whole answer body; the error names the fault and its line and
// column. Builds no JSON tree of the body: unknown values are stepped over.
inline json::ReadResult<LoLData> read_lol_data(std::string_view body) { return json::read_text<LoLData>(body); }

}  // namespace lumisk
