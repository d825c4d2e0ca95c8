// The strict reader of the game client's live data and the mapping of an
// answer to the thirteen parameter values, as tables of named cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lol/lol_samples.h"
#include "support/row_name.h"
#include "vts_parameters/controllers/lol/lol_parameters.h"
#include "vts_parameters/controllers/lol/types.h"

namespace lumisk {
namespace {

// A body with `active` as its activePlayer.
std::string with_active(const std::string& active) { return R"({"activePlayer":)" + active + "}"; }
std::string with_player(const std::string& player) { return R"({"allPlayers":[)" + player + "]}"; }

struct ReadCase {
  const char* name;
  std::string body;
  bool reads;
};

TEST(LoLData, ReaderAcceptsAndRefusesWholeBodies) {
  const std::string deep = R"({"x":[[[[{"y":[1,{"z":null}]}]]]],"w":{"a":{"b":{"c":[true,false,"s"]}}}})";
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", true},
      {"only unknown keys", R"({"events":{"Events":[]},"other":1})", true},
      {"null root", "null", false},
      {"empty body", "", false},
      {"only whitespace", " \r\n\t", false},
      {"array root of the wrong length", "[]", false},
      {"positional root", "[null,null,null]", true},
      {"trailing newline", "{}\n", true},
      {"second value after the root", "{} {}", false},
      {"cut short", R"({"activePlayer":{"level":7)", false},
      {"active player null", with_active("null"), true},
      {"active player empty", with_active("{}"), true},
      {"level 7", with_active(R"({"level":7})"), true},
      {"level 7.0", with_active(R"({"level":7.0,"championName":"Lux"})"), false},
      {"level -1", with_active(R"({"level":-1})"), false},
      {"level 1e1", with_active(R"({"level":1e1})"), false},
      {"level 4294967296", with_active(R"({"level":4294967296})"), false},
      {"level 4294967295", with_active(R"({"level":4294967295})"), true},
      {"duplicate level", with_active(R"({"level":7,"level":7})"), false},
      {"duplicate key first null", R"({"gameData":{"gameTime":null,"gameTime":1.0}})", false},
      {"unknown key with a deep value", with_active(R"({"deep":)" + deep + R"(,"level":3})"), true},
      {"unknown key with a broken value", with_active(R"({"deep":[1,}})"), false},
      {"literal that is not null", with_active(R"({"level":nul})"), false},
      {"gold as integer", with_active(R"({"currentGold":1250})"), true},
      {"ability id as number", with_active(R"({"abilities":{"Q":{"id":5}}})"), false},
      {"ability id as text", with_active(R"({"abilities":{"Q":{"id":"LuxLightBinding"}}})"), true},
      {"summoner spells as array of two", with_active(R"({"summonerSpells":[{},{}]})"), true},
      {"summoner spells as array of one", with_active(R"({"summonerSpells":[{}]})"), false},
      {"summoner spells as array of three", with_active(R"({"summonerSpells":[{},{},{}]})"), false},
      {"items null", with_player(R"({"items":null})"), true},
      {"items with a null element", with_player(R"({"items":[null]})"), false},
      {"isBot as text", with_player(R"({"isBot":"false"})"), false},
      {"isBot as number", with_player(R"({"isBot":0})"), false},
      {"kills 3.0", with_player(R"({"scores":{"kills":3.0}})"), false},
      {"wardScore 3", with_player(R"({"scores":{"wardScore":3}})"), true},
      {"duplicate kills first null", with_player(R"({"scores":{"kills":null,"kills":2}})"), false},
      {"rune id as text", with_player(R"({"runes":{"keystone":{"id":"8112"}}})"), false},
      {"stat rune positional", with_player(R"({"runes":{"statRunes":[[5008,null]]}})"), true},
      {"stat rune positional too short", with_player(R"({"runes":{"statRunes":[[5008]]}})"), false},
      {"stat rune positional too long", with_player(R"({"runes":{"statRunes":[[5008,null,1]]}})"), false},
      {"one bad item fails the answer", with_player(R"({"items":[{"count":1},{"price":-5}]})"), false},
  };
  for (const auto& c : cases) {
    const auto read = read_lol_data(c.body);
    EXPECT_EQ(read.has_value(), c.reads) << c.name << ": " << (read ? "read" : read.error());
  }
}

TEST(LoLData, ReaderKeepsTheValuesItRead) {
  const auto empty = read_lol_data(with_active("{}"));
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_TRUE(empty->activePlayer);
  EXPECT_FALSE(empty->activePlayer->level);
  EXPECT_FALSE(empty->allPlayers);

  const auto gold = read_lol_data(with_active(R"({"currentGold":1250,"level":7})"));
  ASSERT_TRUE(gold) << gold.error();
  EXPECT_EQ(gold->activePlayer->currentGold, 1250.0);
  EXPECT_EQ(gold->activePlayer->level, 7u);

  // An escaped key matches; a lower-case or longer one is unknown.
  const auto slots = read_lol_data(with_active(R"({"abilities":{"\u0051":{"abilityLevel":2},"q":1,"Wx":{}}})"));
  ASSERT_TRUE(slots) << slots.error();
  ASSERT_TRUE(slots->activePlayer->abilities->Q);
  EXPECT_EQ(slots->activePlayer->abilities->Q->abilityLevel, 2u);
  EXPECT_FALSE(slots->activePlayer->abilities->W);

  const auto stats = read_lol_data(
      with_active(R"({"championStats":{"resourceMax":4,"currentHealth":1,"maxHealth":2,"resourceValue":3}})"));
  ASSERT_TRUE(stats) << stats.error();
  const auto& s = *stats->activePlayer->championStats;
  EXPECT_EQ(std::vector({*s.currentHealth, *s.maxHealth, *s.resourceValue, *s.resourceMax}),
            std::vector({1.0, 2.0, 3.0, 4.0}));

  const auto players = read_lol_data(
      with_player(R"({"items":[],"skinId":4,"itemId":1,"runes":{"statRunes":[[5008,null]]}},{"respawnTimer":12})"));
  ASSERT_TRUE(players) << players.error();
  ASSERT_EQ(players->allPlayers->size(), 2u);
  const auto& first = players->allPlayers->at(0);
  ASSERT_TRUE(first.items);
  EXPECT_TRUE(first.items->empty());
  EXPECT_FALSE(first.skinID);
  EXPECT_EQ(first.runes->statRunes->at(0).id, 5008u);
  EXPECT_FALSE(first.runes->statRunes->at(0).rawDescription);
  EXPECT_EQ(players->allPlayers->at(1).respawnTimer, 12.0);
}

struct SampleRow {
  const char* name;
  const char* file;
};

class LoLSamples : public testing::TestWithParam<SampleRow> {};

TEST_P(LoLSamples, RealGameSamplesRead) {
  const char* file = GetParam().file;
  const auto text = test::lol_sample(file);
  ASSERT_TRUE(text) << file << " cannot be read";
  const auto read = read_lol_data(*text);
  ASSERT_TRUE(read) << file << ": " << read.error();
  ASSERT_TRUE(read->activePlayer) << file;
  ASSERT_TRUE(read->allPlayers) << file;
  EXPECT_TRUE(read->gameData) << file;
  // Every sample's active player finds its own entry.
  EXPECT_NE(find_own_player(*read), nullptr) << file;
}

INSTANTIATE_TEST_SUITE_P(Rows, LoLSamples,
                         testing::Values(SampleRow{"AllGameData", "allgamedata.json"},
                                         SampleRow{"PracticeTool", "practicetool.json"}),
                         test::RowName{});

std::vector<double> values_of(const std::string& body) {
  const auto read = read_lol_data(body);
  EXPECT_TRUE(read) << body << ": " << (read ? "" : read.error());
  if (!read) return {};
  std::vector<double> values;
  for (const auto& v : LoLParameterDefinitions::lol_data_to_parameter_values(*read)) values.push_back(v.value);
  return values;
}

enum Slot { Health, Mana, Level, Kills, Deaths, Assists, Gold, Dead, Respawning, QLevel, WLevel, ELevel, RLevel };

struct MapCase {
  const char* name;
  std::string body;
  Slot slot;
  double expected;
};

std::string stats(const std::string& members) { return with_active(R"({"championStats":{)" + members + "}}"); }
std::string gold(const char* value) { return with_active(std::string(R"({"currentGold":)") + value + "}"); }
std::string ability(const char* slot, int level) {
  return with_active(std::string(R"({"abilities":{")") + slot + R"(":{"abilityLevel":)" + std::to_string(level) +
                     "}}}");
}
// The active player "Me" (Lux) and the given player list.
std::string match(const std::string& players) {
  return R"({"activePlayer":{"summonerName":"Me","championName":"Lux"},"allPlayers":[)" + players + "]}";
}

class LoLMapping : public testing::TestWithParam<MapCase> {};

TEST_P(LoLMapping, MappingFollowsTheRules) {
  const MapCase& c = GetParam();
  const auto values = values_of(c.body);
  ASSERT_EQ(values.size(), 13u) << c.name;
  EXPECT_EQ(values[c.slot], c.expected) << c.name;
}

std::vector<MapCase> mapping_cases() {
  return {
      {"HealthRatio", stats(R"("currentHealth":50,"maxHealth":200)"), Health, 0.25},
      {"HealthAboveMax", stats(R"("currentHealth":300,"maxHealth":200)"), Health, 1.0},
      {"NegativeHealth", stats(R"("currentHealth":-5,"maxHealth":200)"), Health, 0.0},
      {"MaxHealth0", stats(R"("currentHealth":50,"maxHealth":0)"), Health, 0.0},
      {"NegativeMaxHealth", stats(R"("currentHealth":50,"maxHealth":-10)"), Health, 0.0},
      {"ManaRatio", stats(R"("resourceValue":30,"resourceMax":120)"), Mana, 0.25},
      {"ResourceMax0", stats(R"("resourceValue":30,"resourceMax":0)"), Mana, 0.0},
      {"Level0", with_active(R"({"level":0})"), Level, 1.0},
      {"Level25", with_active(R"({"level":25})"), Level, 18.0},
      {"Level7", with_active(R"({"level":7})"), Level, 7.0},
      {"Gold1234Point5", gold("1234.5"), Gold, 1235.0},
      {"Gold1234Point4", gold("1234.4"), Gold, 1234.0},
      {"GoldMinus2Point5", gold("-2.5"), Gold, 0.0},
      {"Gold9999Point9", gold("9999.9"), Gold, 5000.0},
      {"Q7", ability("Q", 7), QLevel, 5.0},
      {"W3", ability("W", 3), WLevel, 3.0},
      {"E5", ability("E", 5), ELevel, 5.0},
      {"R4", ability("R", 4), RLevel, 3.0},
      {"Kills35", match(R"({"summonerName":"Me","scores":{"kills":35,"deaths":4,"assists":21}})"), Kills, 20.0},
      {"Deaths", match(R"({"summonerName":"Me","scores":{"kills":35,"deaths":4,"assists":21}})"), Deaths, 4.0},
      {"Assists21", match(R"({"summonerName":"Me","scores":{"kills":35,"deaths":4,"assists":21}})"), Assists, 20.0},
      {"FirstNameMatchIsABot",
       match(R"({"summonerName":"Me","isBot":true,"scores":{"kills":1}},)"
             R"({"summonerName":"Me","scores":{"kills":2}})"),
       Kills, 2.0},
      {"ChampionNameMatch", match(R"({"summonerName":"Other","championName":"Lux","scores":{"kills":3}})"), Kills, 3.0},
      {"SummonerNameWinsOverChampionName",
       match(R"({"championName":"Lux","scores":{"kills":3}},{"summonerName":"Me","scores":{"kills":4}})"), Kills, 4.0},
      {"BotNeverMatched", match(R"({"summonerName":"Me","championName":"Lux","isBot":true,"scores":{"kills":3}})"),
       Kills, 0.0},
      {"IsBotNullMayMatch", match(R"({"summonerName":"Me","isBot":null,"scores":{"kills":6}})"), Kills, 6.0},
      {"NamesAreCaseSensitive", match(R"({"summonerName":"me","championName":"lux","scores":{"kills":6}})"), Kills,
       0.0},
      {"DeadWithoutTimer", match(R"({"summonerName":"Me","isDead":true})"), Dead, 1.0},
      {"DeadWithoutTimerRespawning", match(R"({"summonerName":"Me","isDead":true})"), Respawning, 0.0},
      {"Respawn75Point5", match(R"({"summonerName":"Me","respawnTimer":75.5})"), Respawning, 60.0},
      {"RespawnMinus1", match(R"({"summonerName":"Me","respawnTimer":-1})"), Respawning, 0.0},
      {"Respawn12Point5Alive", match(R"({"summonerName":"Me","isDead":false,"respawnTimer":12.5})"), Respawning, 12.5},
      {"NoPlayerList", with_active(R"({"summonerName":"Me","level":9})"), Kills, 0.0},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, LoLMapping, testing::ValuesIn(mapping_cases()), test::RowName{});

TEST(LoLData, EmptyAnswerGivesTheFloorOfEveryParameter) {
  const auto read = read_lol_data("{}");
  ASSERT_TRUE(read);
  const auto values = LoLParameterDefinitions::lol_data_to_parameter_values(*read);
  const auto definitions = LoLParameterDefinitions::get_all_parameters();
  ASSERT_EQ(values.size(), definitions.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].id, definitions[i].parameter_name);
    EXPECT_EQ(values[i].value, i == Level ? 1.0 : 0.0) << values[i].id;
    EXPECT_FALSE(values[i].weight);
    EXPECT_FALSE(values[i].face_found);
  }
}

TEST(LoLData, RealGameMapsInsideEveryRange) {
  const auto text = test::lol_sample("allgamedata.json");
  ASSERT_TRUE(text) << "allgamedata.json cannot be read";
  const auto values = values_of(*text);
  const auto definitions = LoLParameterDefinitions::get_all_parameters();
  ASSERT_EQ(values.size(), definitions.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i], definitions[i].min) << definitions[i].parameter_name;
    EXPECT_LE(values[i], definitions[i].max) << definitions[i].parameter_name;
  }
  // The sample's Ahri has her abilities at Q 5, W 2, E 4, R 3.
  EXPECT_EQ(std::vector(values.begin() + QLevel, values.end()), std::vector({5.0, 2.0, 4.0, 3.0}));
}

}  // namespace
}  // namespace lumisk
