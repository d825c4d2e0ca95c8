// The League of Legends commands through the headless driver, polling an
// HTTPS server on the game client's own address (127.0.0.1:2999) whose
// certificate comes from a test authority named by LUMISK_LOL_CA_FILE. The
// server answers a real game sample (when the samples are here) or scripted
// failures; what goes to VTube Studio is the driver's "vts_parameter_request".
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "json/json.h"
#include "lol/lol_samples.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace lumisk {
namespace {

using test::Driver;
using test::DriverOptions;
using test::DriverOutput;
using test::HttpServer;

constexpr std::uint16_t kGamePort = 2999;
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

Sample game_sample() {
  if (auto text = test::lol_sample("allgamedata.json")) {
    // The recorded match's active player carries no champion name.
    return {std::move(*text),
            R"({"connected":true,"in_game":true,"champion_name":null,"game_time":1680.267333984375})"};
  }
  return {R"({"activePlayer":{"championName":"Lux","level":9,"currentGold":1234.5},"gameData":{"gameTime":61.5}})",
          R"({"connected":true,"in_game":true,"champion_name":"Lux","game_time":61.5})"};
}

enum class Mode { Sample, NotFound, NotJson };

// The game client's API with a certificate for "rclient", as the game's own:
// the address is never in it.
class GameServer {
 public:
  explicit GameServer(const test::TestCa& ca)
      : m_server([this](const HttpServer::Received&, HttpServer::Reply& reply) { answer(reply); },
                 ca.server_context("rclient"), kGamePort) {}
  void set(Mode mode) { m_mode = mode; }
  std::size_t requests() const { return m_server.journal().size(); }
  std::vector<HttpServer::Received> journal() const { return m_server.journal(); }

 private:
  void answer(HttpServer::Reply& reply) {
    switch (m_mode.load()) {
      case Mode::Sample:
        return reply.write(HttpServer::answer(200, "OK", m_sample.body, "Content-Type: application/json\r\n"));
      case Mode::NotFound:
        return reply.write(HttpServer::answer(404, "Not Found", "", ""));
      case Mode::NotJson:
        return reply.write(HttpServer::answer(200, "OK", R"({"activePlayer":{"level":7.0}})"));
    }
  }

  Sample m_sample = game_sample();
  std::atomic<Mode> m_mode{Mode::Sample};
  HttpServer m_server;
};

// A driver that trusts `ca` for the game client.
class Trusting {
 public:
  explicit Trusting(const test::TestCa& ca) {
    const auto file = m_folder.path() / "game-ca.pem";
    std::ofstream(file) << ca.certificate_pem();
    DriverOptions options;
    options.env["LUMISK_LOL_CA_FILE"] = file.string();
    m_driver.emplace(std::move(options));
  }
  Driver& operator*() { return *m_driver; }
  Driver* operator->() { return &*m_driver; }

 private:
  test::TempDir m_folder;
  std::optional<Driver> m_driver;
};

std::vector<std::string> dumped(const std::vector<Json>& payloads) {
  std::vector<std::string> out;
  for (const auto& p : payloads) out.push_back(json::dump(p));
  return out;
}

TEST(LoLCommands, ParametersAreAnsweredInlineAndStatusFollowsStartAndStop) {
  const CommandRow* row = command_table().find("get_lol_parameters");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, RunMode::Inline);

  Driver driver;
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

TEST(LoLCommands, WithoutGameTheStatusSaysOfflineQuietlyEveryFiveSeconds) {
  Driver driver;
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

TEST(LoLCommands, StartStopStartLeavesOnePoller) {
  Driver driver;
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("stop_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("start_lol_monitoring")), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), true);
  // One poll of each start at once, then only the second run's, 5 s later.
  ASSERT_EQ(driver.wait_events(kStatus, 3).size(), 3u);
  test::quiet_period(std::chrono::milliseconds(1500));
  EXPECT_EQ(driver.events(kStatus).size(), 3u);
}

TEST(LoLCommands, AnsweringGameIsPolledFastAndInjected) {
  test::TestCa ca;
  GameServer game(ca);
  Trusting driver(ca);
  const Sample sample = game_sample();

  EXPECT_EQ(test::ok(driver->call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver->wait_log(kConnected));
  // Slow polling would need 25 s for these.
  ASSERT_TRUE(test::eventually([&] { return driver->events(kStatus).size() >= 6; }));
  EXPECT_EQ(game.journal().front().method, "GET");
  EXPECT_EQ(game.journal().front().target, "/liveclientdata/allgamedata");

  const DriverOutput out = driver->output();
  const auto names = out.event_names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector(names.begin(), names.begin() + 3), (std::vector<std::string>{kData, kRequest, kStatus}));
  EXPECT_EQ(json::dump(out.events(kStatus).front()), sample.status);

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
  EXPECT_EQ(values[2]["value"], test::lol_sample("allgamedata.json") ? 14.0 : 9.0);

  // A 404 is an error that is logged, and polling goes back to slow.
  game.set(Mode::NotFound);
  ASSERT_TRUE(driver->wait_log(kDisconnected));
  ASSERT_TRUE(driver->wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: HTTP error: 404 Not Found\n") != std::string::npos;
  }));
  // The event comes on its own pipe, maybe after the log line.
  ASSERT_TRUE(driver->wait_for([](const DriverOutput& o) {
    const auto statuses = o.events(kStatus);
    return !statuses.empty() && json::dump(statuses.back()) == kOffline;
  }));
  // The switch back polls at once and then every 5 s: a second 404 is not
  // quick to come.
  const auto after_switch = game.requests();
  test::quiet_period(std::chrono::milliseconds(1000));
  EXPECT_LE(game.requests(), after_switch + 1);
  EXPECT_EQ(driver->count_log(kDisconnected), 1u);
  EXPECT_EQ(driver->count_log(kConnected), 1u);

  EXPECT_EQ(test::ok(driver->call("stop_lol_monitoring")), nullptr);
}

TEST(LoLCommands, UnreadableAnswerIsLoggedAndNeverInjected) {
  test::TestCa ca;
  GameServer game(ca);
  game.set(Mode::NotJson);
  Trusting driver(ca);
  EXPECT_EQ(test::ok(driver->call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver->wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: Failed to parse JSON response: ") != std::string::npos;
  }));
  ASSERT_FALSE(driver->wait_events(kStatus, 1).empty());
  EXPECT_EQ(json::dump(driver->events(kStatus).front()), kOffline);
  EXPECT_TRUE(driver->events(kData).empty());
  EXPECT_TRUE(driver->events(kRequest).empty());
  EXPECT_EQ(test::ok(driver->call("stop_lol_monitoring")), nullptr);
}

TEST(LoLCommands, CertificateOfAnotherAuthorityIsRefused) {
  test::TestCa trusted;
  test::TestCa other;
  GameServer game(other);
  Trusting driver(trusted);
  EXPECT_EQ(test::ok(driver->call("start_lol_monitoring")), nullptr);
  ASSERT_TRUE(driver->wait_for([](const DriverOutput& o) {
    return o.err.find("LoL API error: Request failed: TLS handshake failed") != std::string::npos;
  }));
  ASSERT_FALSE(driver->wait_events(kStatus, 1).empty());
  EXPECT_EQ(dumped(driver->events(kStatus)).front(), kOffline);
  EXPECT_TRUE(driver->events(kData).empty());
  EXPECT_EQ(test::ok(driver->call("stop_lol_monitoring")), nullptr);
}

TEST(LoLCommands, UnreadableTrustAnchorFileFailsTheStart) {
  test::TempDir folder;
  DriverOptions options;
  options.env["LUMISK_LOL_CA_FILE"] = (folder.path() / "missing.pem").string();
  Driver driver(std::move(options));
  EXPECT_EQ(test::err(driver.call("start_lol_monitoring")), "Failed to create HTTP client");
  EXPECT_EQ(test::ok(driver.call("get_lol_status")), false);
}

}  // namespace
}  // namespace lumisk
