// The League of Legends commands through the headless driver, polling an
// HTTPS server on the game client's own address (127.0.0.1:2999) whose
// certificate comes from a test authority named by LUMISK_LOL_CA_FILE. The
// server answers a real game sample (when the samples are here) or scripted
// failures; what goes to VTube Studio is the driver's "vts_parameter_request".
// That address is fixed, so each test has a private network namespace: the
// driver and the server meet in it, and nothing of the machine's own (or of
// another test run at the same time) answers there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "json/json.h"
#include "lol/lol_samples.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/fake_lol_game.h"
#include "support/net_namespace.h"
#include "support/row_name.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "vts_parameters/controllers/lol/lol_manager.h"

namespace lumisk {
namespace {

using test::Driver;
using test::DriverOptions;
using test::DriverOutput;
using test::FakeLoLGame;
using test::NetNamespace;
using Mode = FakeLoLGame::Mode;

constexpr const char* kStatus = "lol-status";
constexpr const char* kData = "lol-data";
constexpr const char* kRequest = "vts_parameter_request";
constexpr const char* kConnected = "[LoL] Game connected - switching to fast polling (100ms)";
constexpr const char* kDisconnected = "[LoL] Game disconnected - switching to slow polling (5000ms)";
constexpr const char* kOffline = R"({"connected":false,"in_game":false,"champion_name":null,"game_time":0.0})";

// An answer body and the "lol-status" it gives.
struct Sample {
  std::string body;
  std::string status;
};

// A whole match's answer; as the game's own, its active player carries no
// champion name.
Sample game_sample() {
  auto text = test::lol_sample("allgamedata.json");
  if (!text) throw std::runtime_error("tests/examples/lol/allgamedata.json cannot be read");
  return {std::move(*text), R"({"connected":true,"in_game":true,"champion_name":null,"game_time":1234.5})"};
}

class LoLCommands : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetNamespace::unavailable()) GTEST_SKIP() << *why;
    m_ns.emplace("127.0.0.1 localhost\n");
  }
  void TearDown() override {
    if (m_ns) m_ns->run_inside([&] { m_game.reset(); });
  }

  // The game client inside the namespace, with a certificate from `ca`.
  FakeLoLGame& serve(const test::TestCa& ca) {
    m_ns->run_inside([&] {
      // One game at a time holds its port.
      m_game.reset();
      m_game = std::make_unique<FakeLoLGame>(ca, game_sample().body);
    });
    return *m_game;
  }
  // A driver in the namespace; with `trusted`, one that trusts that
  // authority for the game client.
  DriverOptions options(const test::TestCa* trusted = nullptr) {
    DriverOptions o;
    o.launcher = m_ns->launcher();
    if (trusted != nullptr) {
      const auto file = m_folder.path() / "game-ca.pem";
      std::ofstream(file) << trusted->certificate_pem();
      o.env["LUMISK_LOL_CA_FILE"] = file.string();
    }
    return o;
  }

  test::TempDir m_folder;
  std::optional<NetNamespace> m_ns;
  std::unique_ptr<FakeLoLGame> m_game;
};

std::vector<std::string> dumped(const std::vector<Json>& payloads) {
  std::vector<std::string> out;
  for (const auto& p : payloads) out.push_back(json::dump(p));
  return out;
}

TEST_F(LoLCommands, ParametersAreAnsweredInlineAndStatusFollowsStartAndStop) {
  const CommandRow* row = command_table().find("get_lol_parameters");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, RunMode::Inline);

  Driver driver(options());
  const Json parameters = test::ok(driver.call("get_lol_parameters"));
  ASSERT_TRUE(parameters.is_array());
  ASSERT_EQ(parameters.size(), 13u);
  const std::string level = R"js({"parameter_name":"LMSK_LOL_Level","explanation":"LoL Champion Level (1-18)",)js"
                            R"js("min":1.0,"max":18.0,"default_value":1.0})js";
  EXPECT_EQ(json::dump(parameters[2]), level);
  EXPECT_EQ(parameters[6]["parameter_name"], "LMSK_LOL_Gold");
  EXPECT_EQ(parameters[6]["max"], 5000.0);
  EXPECT_EQ(parameters[12]["parameter_name"], "LMSK_LOL_R_Level");

  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), false);
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), true);
  // A second start changes nothing.
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), false);
  EXPECT_EQ(test::ok(driver.call("get_lol_parameters")), parameters);

  // The thirteen parameters through the batch operations, tagged "LoL".
  EXPECT_EQ(test::ok(driver.call("create_lol_parameters")), nullptr);
  EXPECT_EQ(test::ok(driver.call("create_lol_parameters")), nullptr);
  // Log lines may follow the answer by a little.
  EXPECT_TRUE(driver.wait_log("[LoL] Creating 13 parameters in VTS", 2));
  EXPECT_TRUE(driver.wait_log("[LoL] Controller toggled ON - 0 parameters created, 13 skipped"));
  EXPECT_EQ(test::ok(driver.call("delete_lol_parameters")), nullptr);
  EXPECT_TRUE(driver.wait_log("[LoL] Controller toggled OFF - 13 parameters deleted"));
  std::size_t creates = 0;
  for (const auto& request : driver.events(kRequest))
    creates += request.at("type") == "create_custom_parameter" ? 1 : 0;
  EXPECT_EQ(creates, 13u);
}

TEST_F(LoLCommands, WithoutGameTheStatusSaysOfflineQuietlyEveryFiveSeconds) {
  Driver driver(options());
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  const auto first = driver.wait_events(kStatus, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::dump(first[0]), kOffline);
  const auto two = driver.wait_events(kStatus, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(json::dump(two[1]), kOffline);
  EXPECT_TRUE(driver.events(kData).empty());
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_EQ(driver.output().err, "");
}

TEST_F(LoLCommands, StartStopStartLeavesOnePoller) {
  Driver driver(options());
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), true);
  // One poll of each start at once, then only the second run's, 5 s later.
  ASSERT_EQ(driver.wait_events(kStatus, 3).size(), 3u);
  test::quiet_period(std::chrono::milliseconds(1500));
  EXPECT_EQ(driver.events(kStatus).size(), 3u);
}

// The switches of the polling period that the driver logged, in order.
std::vector<std::string> switches(const DriverOutput& o) {
  std::vector<std::string> out;
  for (auto& line : o.log_lines()) {
    if (line == kConnected || line == kDisconnected) out.push_back(std::move(line));
  }
  return out;
}

// True once four answered polls reached the test within one slow polling
// period: a switch of the period polls at once, so two can come back to back
// at either period, never four. Delays on the way can only bring answers
// closer together.
bool answered_fast(const Driver& driver) {
  constexpr std::size_t kPolls = 4;
  std::vector<std::chrono::steady_clock::time_point> seen;
  return driver.wait_for([&](const DriverOutput& o) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t n = o.events(kData).size(); seen.size() < n;) seen.push_back(now);
    for (std::size_t i = kPolls - 1; i < seen.size(); ++i) {
      if (seen[i] - seen[i - (kPolls - 1)] < kLoLSlowPolling) return true;
    }
    return false;
  });
}

// A request that takes longer than the client's timeout on a loaded machine
// fails the poll like an absent game: the answered polls are found among
// the others, and each such failure adds a switch to slow polling and back.
TEST_F(LoLCommands, AnsweringGameIsPolledFastAndInjected) {
  test::TestCa ca;
  FakeLoLGame& game = serve(ca);
  Driver driver(options(&ca));
  const Sample sample = game_sample();

  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver.wait_log(kConnected));
  ASSERT_TRUE(answered_fast(driver)) << "polled fast once the game answered";
  EXPECT_EQ(game.journal().front().method, "GET");
  EXPECT_EQ(game.journal().front().target, "/liveclientdata/allgamedata");

  // An answered poll's events, in order; they follow one another, as one
  // task polls.
  const DriverOutput out = driver.output();
  const auto names = out.event_names();
  const auto first = std::find(names.begin(), names.end(), kData);
  ASSERT_GE(names.end() - first, 3);
  EXPECT_EQ(std::vector(first, first + 3), (std::vector<std::string>{kData, kRequest, kStatus}));
  const auto statuses_before = std::count(names.begin(), first, kStatus);
  EXPECT_EQ(json::dump(out.events(kStatus).at(statuses_before)), sample.status);

  const Json values = out.events(kData).front();
  ASSERT_EQ(values.size(), 13u);
  const Json request = out.events(kRequest).front();
  EXPECT_EQ(request["type"], "inject_parameter_values");
  EXPECT_FALSE(request["data"].contains("mode"));
  EXPECT_EQ(request["data"]["face_found"], false);
  ASSERT_EQ(request["data"]["parameter_values"].size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    const Json& sent = request["data"]["parameter_values"][i];
    EXPECT_EQ(sent["id"], values[i]["id"]);
    EXPECT_EQ(sent["value"], values[i]["value"]);
    EXPECT_EQ(sent["weight"], nullptr);
    EXPECT_EQ(sent["face_found"], nullptr);
  }
  EXPECT_EQ(values[2]["id"], "LMSK_LOL_Level");
  EXPECT_EQ(values[2]["value"], 14.0);

  // A 404 is an error that is logged, and polling goes back to slow.
  game.set(Mode::NotFound);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: HTTP error: 404 Not Found\n") != std::string::npos;
  }));
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    const auto logged = switches(o);
    return !logged.empty() && logged.back() == kDisconnected;
  }));
  // The event comes on its own pipe, maybe after the log line.
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    const auto statuses = o.events(kStatus);
    return !statuses.empty() && json::dump(statuses.back()) == kOffline;
  }));
  // The switch back polls at once and then every 5 s: a second 404 is not
  // quick to come.
  const auto after_switch = game.requests();
  test::quiet_period(std::chrono::milliseconds(1000));
  EXPECT_LE(game.requests(), after_switch + 1);
  // Each switch is logged once, when it happens.
  const auto logged = switches(driver.output());
  for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i], i % 2 == 0 ? kConnected : kDisconnected) << i;

  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
}

// Failed polls: each may end the connection, and the next poll opens another.
std::size_t failed_polls(const DriverOutput& o) {
  std::size_t failed = 0;
  for (const auto& status : o.events(kStatus)) failed += json::dump(status) == kOffline ? 1 : 0;
  return failed;
}

bool logged_api_error(const DriverOutput& o) { return o.err.find("LoL API error") != std::string::npos; }

// During a match the game is asked ten times a second, on one kept-alive
// connection: one TLS handshake, however many polls. A loaded machine can
// make a poll miss its time limit, which ends the connection; nothing else
// does. A stop closes it, and a program that ends while polling ends
// cleanly (the sanitizer build reports any leak on standard error).
TEST_F(LoLCommands, FiftyPollsShareOneHandshake) {
  test::TestCa ca;
  FakeLoLGame& game = serve(ca);
  Driver driver(options(&ca));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_EQ(driver.wait_events(kData, 50).size(), 50u);
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  const auto failed = failed_polls(driver.output());
  EXPECT_GE(game.requests(), 50u);
  EXPECT_GE(game.connections(), 1u);
  EXPECT_LE(game.connections(), 1 + failed) << failed << " failed polls";
  EXPECT_TRUE(test::eventually([&] { return game.open_connections() == 0; }));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(logged_api_error(driver.output())) << driver.output().err;
  EXPECT_EQ(driver.output().err.find("Sanitizer"), std::string::npos) << driver.output().err;
}

// A game that ends the connection after each answer (an idle limit, a
// restart) is dialled again: the poll that finds the connection ended is
// sent once more on a new one, so every poll is answered and none fails
// with the ended connection's error ("LoL API error: Request failed: …").
struct EndedConnectionRow {
  const char* name;
  Mode mode;
};

class LoLEndedConnection : public LoLCommands, public testing::WithParamInterface<EndedConnectionRow> {};

TEST_P(LoLEndedConnection, GameThatEndsTheConnectionBetweenPollsIsDialledAgain) {
  const EndedConnectionRow& row = GetParam();
  test::TestCa ca;
  FakeLoLGame& game = serve(ca);
  game.set(row.mode);
  Driver driver(options(&ca));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_EQ(driver.wait_events(kData, 10).size(), 10u);
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  // Each request the game read came on a connection of its own.
  const auto journal = game.journal();
  ASSERT_GE(journal.size(), 10u);
  for (std::size_t i = 1; i < journal.size(); ++i) EXPECT_GT(journal[i].connection, journal[i - 1].connection) << i;
  EXPECT_FALSE(logged_api_error(driver.output())) << driver.output().err;
}

INSTANTIATE_TEST_SUITE_P(Rows, LoLEndedConnection,
                         testing::Values(EndedConnectionRow{"CloseNotifyThenTheEnd", Mode::CloseAfterAnswer},
                                         EndedConnectionRow{"TheEndWithoutAWord", Mode::DropAfterAnswer}),
                         test::RowName{});

// A game that stops answering fails the poll at the time limit, quietly, as
// a game that is not running does: the status goes offline and polling
// slow. The stalled connection is not used again: once the game answers,
// it is dialled anew and polled fast.
TEST_F(LoLCommands, StallingGameHitsTheTimeLimitAndIsDialledAgain) {
  test::TestCa ca;
  FakeLoLGame& game = serve(ca);
  Driver driver(options(&ca));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver.wait_log(kConnected));
  game.set(Mode::Stall);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    const auto logged = switches(o);
    return !logged.empty() && logged.back() == kDisconnected;
  }));
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    const auto statuses = o.events(kStatus);
    return !statuses.empty() && json::dump(statuses.back()) == kOffline;
  }));
  const auto stalled = game.journal().back().connection;
  game.set(Mode::Answer);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    const auto logged = switches(o);
    return logged.size() >= 3 && logged.back() == kConnected;
  }));
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_GT(game.journal().back().connection, stalled);
  EXPECT_FALSE(logged_api_error(driver.output())) << driver.output().err;
}

TEST_F(LoLCommands, UnreadableAnswerIsLoggedAndNeverInjected) {
  test::TestCa ca;
  serve(ca).set(Mode::NotJson);
  Driver driver(options(&ca));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: Failed to parse JSON response: ") != std::string::npos;
  }));
  ASSERT_FALSE(driver.wait_events(kStatus, 1).empty());
  EXPECT_EQ(json::dump(driver.events(kStatus).front()), kOffline);
  EXPECT_TRUE(driver.events(kData).empty());
  EXPECT_TRUE(driver.events(kRequest).empty());
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
}

TEST_F(LoLCommands, CertificateOfAnotherAuthorityIsRefused) {
  test::TestCa trusted;
  test::TestCa other;
  serve(other);
  Driver driver(options(&trusted));
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: Request failed: TLS handshake failed") != std::string::npos;
  }));
  ASSERT_FALSE(driver.wait_events(kStatus, 1).empty());
  EXPECT_EQ(dumped(driver.events(kStatus)).front(), kOffline);
  EXPECT_TRUE(driver.events(kData).empty());
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
}

TEST_F(LoLCommands, UnreadableTrustAnchorFileFailsTheStart) {
  DriverOptions o = options();
  o.env["LUMISK_LOL_CA_FILE"] = (m_folder.path() / "missing.pem").string();
  Driver driver(std::move(o));
  EXPECT_EQ(test::err(driver.call("start_lol_monitoring")), "Failed to create HTTP client");
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), false);
}

}  // namespace
}  // namespace lumisk
