// The OBS connection commands and the event listener, driven through
// lumisk-cmd against the scripted obs-websocket server on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <regex>

#include "graph/graph_fixtures.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/fake_obs.h"
#include "support/row_name.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;

// A port on which nothing listens.
std::uint16_t closed_port() {
  // Port 0 makes the system choose a free port. The acceptor is bound and listening once
  // constructed and closes when the function returns, so a later connect to the returned number is
  // refused.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Leaves the password key out altogether instead of sending null, so callers use the command's
// form without a password.
Json address(std::uint16_t port) { return Json{{"host", "127.0.0.1"}, {"port", port}}; }

Json address(std::uint16_t port, const char* password) {
  Json args = address(port);
  args["password"] = password;
  return args;
}

// A fake that asks for the password "supersecretpassword".
FakeObs::Options secured() {
  // ConnectWithPasswordKeepsItInside repeats this literal, both as the argument it sends and as
  // the text it searches the output for. Change them together, or the connect fails.
  FakeObs::Options options;
  options.password = "supersecretpassword";
  return options;
}

// Compared with dump() as text, so key order and spacing count as well as the values. The versions
// are what FakeObs reports, and websocket_version is one string, not a nested object.
const char* kConnectedFake =
    R"({"is_connected":true,"is_connecting":false,"last_error":null,"obs_version":"30.2.3","websocket_version":"Version { major: 5, minor: 5, patch: 2 }"})";
// Differs from kDefaultStatus only in last_error. Tests use that one field to tell a lost
// connection from one that was closed on request or never made.
const char* kLost =
    R"({"is_connected":false,"is_connecting":false,"last_error":"Connection lost","obs_version":null,"websocket_version":null})";
const char* kDefaultStatus =
    R"({"is_connected":false,"is_connecting":false,"last_error":null,"obs_version":null,"websocket_version":null})";

// Both closing commands fail with the same text when there is no client, yet each still writes its
// own entry line. Neither call may send a status event to the page.
TEST(ObsConnection, FreshStart) {
  Driver s;
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), kDefaultStatus);
  EXPECT_EQ(ok(s.call("get_obs_connection_config")).dump(), R"({"host":"localhost","port":4455,"password":null})");
  EXPECT_EQ(ok(s.call("ping_obs_connection")), Json(false));
  EXPECT_EQ(err(s.call("stop_obs_connection")), "OBS client not initialized");
  EXPECT_EQ(err(s.call("disconnect_obs_websocket")), "OBS client not initialized");
  EXPECT_TRUE(s.wait_log("[OBS Command] Disconnecting from OBS"));
  EXPECT_TRUE(s.wait_log("[OBS Command] Disconnecting from OBS WebSocket"));
  EXPECT_TRUE(s.events("obs-status-update").empty());
}

TEST(ObsConnection, ArgumentsAreCheckedBeforeTheBody) {
  Driver s;
  struct Row {
    const char* name;
    Json args;
  };
  // 65536 is one above the largest 16-bit port and -1 is below the smallest, so the two port rows
  // sit just outside the range. The first row has a valid port and lacks the host.
  for (const auto& row :
       {Row{"no host", Json{{"port", 4455}}}, Row{"port too big", Json{{"host", "h"}, {"port", 65536}}},
        Row{"negative port", Json{{"host", "h"}, {"port", -1}}}}) {
    auto e = err(s.call("start_obs_connection", row.args));
    EXPECT_TRUE(e.get<std::string>().starts_with("invalid args `")) << row.name << ": " << e;
  }
  // A line still on its way would let the zero count pass by accident. The pause gives it time to
  // arrive before counting.
  quiet_period(200ms);
  EXPECT_EQ(s.count_log("[OBS] Client initialized"), 0u);
}

// Makes two failing attempts on one port, through the two connect commands. Both carry the same
// cause but wrap it differently: `Connection("...")` from one, `Failed to connect: Connection
// error: ...` from the other.
TEST(ObsConnection, NothingListening) {
  Driver s;
  const auto port = closed_port();
  auto e = err(s.call("start_obs_connection", address(port)));
  EXPECT_TRUE(std::regex_match(e.get<std::string>(), std::regex(R"(^Connection\("Failed to connect to OBS: .*"\)$)")))
      << e;
  auto e2 = err(s.call("connect_obs_websocket", address(port)));
  EXPECT_TRUE(e2.get<std::string>().starts_with("Failed to connect: Connection error: Failed to connect to OBS: "))
      << e2;
  // Waiting for four events shows that at least four arrive. Reading the list again after the
  // pause shows that no fifth follows, which the wait alone could not.
  auto statuses = s.wait_events("obs-status-update", 4);
  quiet_period(300ms);
  statuses = s.events("obs-status-update");
  ASSERT_EQ(statuses.size(), 4u) << "two per attempt: connecting, then failed";
  EXPECT_EQ(
      statuses[0].dump(),
      R"({"is_connected":false,"is_connecting":true,"last_error":null,"obs_version":null,"websocket_version":null})");
  // Index 0 is the first attempt's connecting status and index 1 its failure. The second attempt
  // fills 2 and 3 in the same order.
  EXPECT_EQ(statuses[1]["is_connecting"], false);
  EXPECT_TRUE(statuses[1]["last_error"].get<std::string>().starts_with("Failed to connect to OBS: "));
  // Log lines travel on another pipe than the events: wait for the line.
  EXPECT_TRUE(s.wait_log("[OBS] Client initialized"));
  // Two attempts but one initialization: the second command reuses the client that the first one
  // created.
  EXPECT_EQ(s.count_log("[OBS] Client initialized"), 1u);
  // The failed attempt is kept: a disconnect still reports it.
  auto after = ok(s.call("disconnect_obs_websocket"));
  // statuses[3] is the failure of the second attempt, the latest one. The disconnect returns that
  // stored error and does not reset it to null.
  EXPECT_EQ(after["last_error"], statuses[3]["last_error"]);
  EXPECT_EQ(after["is_connected"], false);
  // The configuration keeps the host and port of an attempt that failed. The doubled braces are
  // fmt escapes that print as single ones.
  EXPECT_EQ(ok(s.call("get_obs_connection_config")).dump(),
            fmt::format(R"({{"host":"127.0.0.1","port":{},"password":null}})", port));
}

TEST(ObsConnection, ConnectWithPasswordKeepsItInside) {
  FakeObs fake(secured());
  Driver s;
  EXPECT_EQ(ok(s.call("connect_obs_websocket", address(fake.port(), "supersecretpassword"))).dump(), kConnectedFake);
  // The password was given and accepted, yet the configuration reports null for it, the same as
  // for a connection made without one.
  EXPECT_EQ(ok(s.call("get_obs_connection_config")).dump(),
            fmt::format(R"({{"host":"127.0.0.1","port":{},"password":null}})", fake.port()));
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), kConnectedFake);
  EXPECT_EQ(ok(s.call("ping_obs_connection")), Json(true));
  EXPECT_TRUE(s.wait_log("[OBS] Event listener task started"));
  // The snapshot is taken after the listener's start line has arrived, so the search covers the
  // output of the whole connect. Raw stdout, raw stderr and the parsed lines are each searched.
  const auto out = s.output();
  EXPECT_EQ(out.out.find("supersecretpassword"), std::string::npos);
  EXPECT_EQ(out.err.find("supersecretpassword"), std::string::npos);
  for (const auto& line : out.lines) EXPECT_EQ(line.dump().find("supersecretpassword"), std::string::npos);

  // A disconnect: status after it, and the ended listener's report changes nothing stored.
  auto after = ok(s.call("disconnect_obs_websocket"));
  // A requested disconnect leaves last_error null, unlike a socket that OBS closes.
  EXPECT_EQ(after.dump(), kDefaultStatus);
  EXPECT_TRUE(s.wait_log("[OBS] Event listener task ended - connection lost"));
  auto statuses = s.wait_events("obs-status-update", 4);
  ASSERT_GE(statuses.size(), 4u);
  // The ended listener still sends a "Connection lost" event as the last one, while the stored
  // status read below stays as the disconnect left it. The event stream and the stored status
  // differ here, and the test pins both.
  EXPECT_EQ(statuses.back().dump(), kLost);
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), after.dump());
  EXPECT_EQ(ok(s.call("ping_obs_connection")), Json(false));
}

TEST(ObsConnection, WrongPasswordLogsTheHint) {
  FakeObs fake(secured());
  Driver s;
  auto e = err(s.call("start_obs_connection", address(fake.port(), "wrong"))).get<std::string>();
  EXPECT_NE(e.find("authentication"), std::string::npos) << e;
  EXPECT_TRUE(s.wait_log("[OBS] Hint: Check OBS WebSocket password settings"));
  // "wrong" is the password itself, so this check also fails if a message on stdout merely uses
  // that word.
  EXPECT_EQ(s.output().out.find("wrong"), std::string::npos);
}

TEST(ObsConnection, OBSClosingTheSocketIsALostConnection) {
  FakeObs fake;
  Driver s;
  ok(s.call("start_obs_connection", address(fake.port())));
  // Waiting for the start line makes sure a running listener meets the close, which is the case
  // tested here. The ObsEarlyEnd rows cover an end that comes during the connect.
  ASSERT_TRUE(s.wait_log("[OBS] Event listener task started"));
  fake.close_all();
  ASSERT_TRUE(s.wait_log("[OBS] Event listener task ended - connection lost"));
  auto statuses = s.wait_events("obs-status-update", 3);
  quiet_period(300ms);
  statuses = s.events("obs-status-update");
  // Three events are due: connecting, connected, lost. The pause before the second read would
  // expose a repeated report of the loss.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1].dump(), kConnectedFake);
  EXPECT_EQ(statuses[2].dump(), kLost);
  // Here the loss is stored as well as sent, in contrast to a requested disconnect, where the
  // stored status keeps last_error null.
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), kLost);
  EXPECT_EQ(ok(s.call("ping_obs_connection")), Json(false));
}

// OBS ends the socket right behind its Identified or behind its answer to
// the connect's GetVersion, with a close frame or a bare FIN, in the same
// write or just after: the connect fails with OBS's reason instead of
// reporting a connection that is lost at once.
struct EarlyEnd {
  const char* name;
  bool behind_get_version;  // else behind the Identified
  FakeObs::Frames ending;   // what follows the Identified or the answer
  const char* reason;       // the client's text in the failure
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const EarlyEnd& row, std::ostream* os) { *os << row.name; }

// Has no body of its own. It exists to give TEST_P a fixture bound to the EarlyEnd parameter type.
class ObsEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(ObsEarlyEnd, FailsTheConnectWithOBSsReason) {
  const auto& row = GetParam();
  FakeObs::Options options;
  // The row is const, so its frames are copied before the Identified frame goes in front. For a
  // close row the wire then holds two frames, Identified and close; for a FIN row it holds
  // Identified alone.
  if (!row.behind_get_version) {
    auto frames = row.ending;
    frames.wire.insert(frames.wire.begin(), FakeObs::text_frame(FakeObs::identified()));
    options.identified_frames = frames;
  }
  FakeObs fake(options);
  if (row.behind_get_version) {
    // The lambda captures row and options by reference. Both are set up before the fake and
    // outlive it, so a request answered late still finds them.
    fake.raw_script([&](const Json& request) -> std::optional<FakeObs::Frames> {
      if (request.value("requestType", "") != "GetVersion") return std::nullopt;
      auto frames = row.ending;
      frames.wire.insert(frames.wire.begin(),
                         FakeObs::text_frame(FakeObs::response(request, fake_obs_version_answer(options))));
      return frames;
    });
  }
  Driver s;
  // The same text is expected in the command's error, the log line and the status event. It is
  // pasted into JSON below without escaping, so a reason must not contain quotes or backslashes.
  const std::string message = std::string("Failed to connect to OBS: ") + row.reason;
  EXPECT_EQ(err(s.call("start_obs_connection", address(fake.port()))), Json("Connection(\"" + message + "\")"));
  EXPECT_TRUE(s.wait_log("[OBS] Connection failed: " + message));
  s.wait_events("obs-status-update", 2);
  quiet_period(300ms);
  const auto statuses = s.events("obs-status-update");
  // Connecting and failed, with no connected status between them and no lost one after. A third
  // event would mean that the connect had been reported as a success first.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(
      statuses[1].dump(),
      fmt::format(
          R"({{"is_connected":false,"is_connecting":false,"last_error":"{}","obs_version":null,"websocket_version":null}})",
          message));
  EXPECT_EQ(s.count_log("[OBS] Starting event listener task..."), 0u);
  EXPECT_EQ(ok(s.call("ping_obs_connection")), Json(false));
}

// Leaves the third value of Frames at its default, since the close frame itself ends the
// connection. With one_write set, the close travels in the same write as the frame put before it.
FakeObs::Frames closing(std::uint16_t code, const char* reason, bool one_write) {
  return FakeObs::Frames{{FakeObs::close_frame(code, reason)}, one_write};
}

// No frames of its own; the last flag asks for the bare end of the socket. The test puts the
// Identified or the answer in front, so the client sees that frame and then the FIN.
FakeObs::Frames fin() { return FakeObs::Frames{{}, true, true}; }

// The first two rows differ only in one_write and expect the same text, so the result must not
// depend on how the bytes are split. Close rows name code and reason; FIN rows have neither to
// quote and share a fixed text.
INSTANTIATE_TEST_SUITE_P(
    ObsConnection, ObsEarlyEnd,
    ::testing::Values(EarlyEnd{"CloseBehindIdentifiedInOneWrite", false, closing(1001, "OBS is shutting down", true),
                               "OBS closed the connection with code 1001: OBS is shutting down"},
                      EarlyEnd{"CloseBehindIdentifiedApart", false, closing(1001, "OBS is shutting down", false),
                               "OBS closed the connection with code 1001: OBS is shutting down"},
                      EarlyEnd{"FinBehindIdentified", false, fin(), "the connection to OBS ended"},
                      EarlyEnd{"CloseBehindGetVersionInOneWrite", true, closing(1011, "obs exiting now", true),
                               "OBS closed the connection with code 1011: obs exiting now"},
                      EarlyEnd{"FinBehindGetVersion", true, fin(), "the connection to OBS ended"}),
    test::RowName{});

TEST(ObsConnection, AReplacedConnectionReportsNothingAfterTheNewOne) {
  FakeObs first;
  FakeObs second;
  Driver s;
  ok(s.call("start_obs_connection", address(first.port())));
  ok(s.call("start_obs_connection", address(second.port())));
  ASSERT_TRUE(first.wait_closed(1)) << "the replaced connection is closed";
  ASSERT_TRUE(s.wait_log("[OBS] Event listener task ended - connection lost"));
  quiet_period(300ms);
  auto statuses = s.events("obs-status-update");
  // Connecting and connected, once for each server. The replaced listener has already logged its
  // end, so a fifth event here would be its late report overwriting the new connection's status on
  // the page.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[3].dump(), kConnectedFake);
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), kConnectedFake);
  // The new connection still carries events.
  second.push_event("CurrentProgramSceneChanged", Json{{"sceneName", "Main"}, {"sceneUuid", "x"}});
  EXPECT_EQ(s.wait_events("obs-event", 1).size(), 1u);
}

TEST(ObsConnection, ASceneChangeReachesThePageAndTheGraphs) {
  FakeObs fake;
  Driver s;
  ok(s.call("start_obs_connection", address(fake.port())));
  ASSERT_TRUE(s.wait_log("[OBS] Event listener task started"));
  // Without graphs the event still reaches the page, and the listener says why nothing runs.
  fake.push_event("CurrentProfileChanged", Json{{"profileName", "Stream"}});
  ASSERT_EQ(s.wait_events("obs-event", 1).size(), 1u);
  EXPECT_TRUE(s.wait_log("[OBS] GraphProcessor not available, skipping event trigger"));

  ok(s.call("activate_graph"));
  // The instance holds one scene-change trigger node. The profile event was sent before any graph
  // was active, so the scene change is the first event this graph can see.
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph", multi_graph_json({instance_json("i1", "Main", true,
                                                                {node_json("sc", "obs-scene-changed-trigger")})})}}));
  fake.push_event("CurrentProgramSceneChanged",
                  Json{{"sceneName", "Main"}, {"sceneUuid", "5a8c2d4e-0000-4000-8000-000000000000"}});
  auto triggered = s.wait_events("graph_obs_scene_changed_triggered", 1);
  ASSERT_EQ(triggered.size(), 1u);
  const char* record = R"({"type":"SceneChanged","scene_name":"Main","scene_uuid":""})";
  auto graph = s.events("obs-graph-event");
  auto page = s.events("obs-event");
  // Index 0 belongs to the profile event and index 1 to the scene change. There is no further
  // wait, so this relies on both records being sent before the graph's trigger event.
  ASSERT_EQ(graph.size(), 2u);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(graph[1].dump(), record);
  EXPECT_EQ(page[1].dump(), record);
  // obs-graph-event comes first.
  const auto names = s.output().event_names();
  // Filtering the names keeps their order in the output, so the comparison shows the pairs
  // interleaved per event and not just the right totals.
  std::vector<std::string> obs_names;
  for (const auto& n : names) {
    if (n == "obs-graph-event" || n == "obs-event") obs_names.push_back(n);
  }
  EXPECT_EQ(obs_names, (std::vector<std::string>{"obs-graph-event", "obs-event", "obs-graph-event", "obs-event"}));
  EXPECT_TRUE(s.wait_log("[OBS] GraphProcessor not available, skipping event trigger"));
  // Still one after two events: the line belongs to the profile event, and the scene change found
  // a processor.
  EXPECT_EQ(s.count_log("[OBS] GraphProcessor not available, skipping event trigger"), 1u);
}

TEST(ObsConnection, SceneItemVisibilityIsResolvedToItsSource) {
  FakeObs fake;
  Driver s;
  ok(s.call("start_obs_connection", address(fake.port())));
  ASSERT_TRUE(s.wait_log("[OBS] Event listener task started"));
  // This event carries an item number and no source name. The listener has to ask OBS which source
  // the item is before it can tell the page.
  fake.push_event("SceneItemEnableStateChanged",
                  Json{{"sceneName", "Main"}, {"sceneUuid", "u1"}, {"sceneItemId", 7}, {"sceneItemEnabled", false}});
  auto page = s.wait_events("obs-event", 1);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(
      page[0].dump(),
      R"({"type":"SourceVisibilityChanged","source_name":"Camera","source_uuid":"","scene_name":"Main","scene_uuid":"","visible":false})");
  // Op 6 is a request in the obs-websocket protocol. The first is the connect's GetVersion, so the
  // lookup is at index 1. It identifies the scene by the event's uuid, not its name.
  auto requests = fake.wait_for_op(6, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["d"]["requestType"], "GetSceneItemSource");
  EXPECT_EQ(requests[1]["d"]["requestData"].dump(), R"({"sceneUuid":"u1","sceneItemId":7})");

  // A lookup that fails names the item.
  fake.script([](const std::string& type, const Json&) -> std::optional<FakeObs::Answer> {
    if (type == "GetSceneItemSource") return FakeObs::Answer{false, Json::object(), 600, "No scene items"};
    return FakeObs::Answer{};
  });
  fake.push_event("SceneItemEnableStateChanged",
                  Json{{"sceneName", "Main"}, {"sceneUuid", "u1"}, {"sceneItemId", 9}, {"sceneItemEnabled", true}});
  page = s.wait_events("obs-event", 2);
  ASSERT_EQ(page.size(), 2u);
  // The event is still delivered when the lookup is refused, with a name built from the item
  // number: 9 gives UnknownSource_9.
  EXPECT_EQ(page[1]["source_name"], "UnknownSource_9");
  EXPECT_EQ(page[1]["visible"], true);
}

TEST(ObsConnection, TestConnectionReportsAndTouchesNothing) {
  FakeObs held;
  FakeObs other;
  FakeObs locked(secured());
  Driver s;
  ok(s.call("start_obs_connection", address(held.port())));
  const auto before = ok(s.call("get_obs_connection_status")).dump();
  // Waits for connecting and connected before taking the count. Otherwise a late event of the held
  // connection would look like one caused by the tests below.
  const auto statuses_before = s.wait_events("obs-status-update", 2).size();

  const auto port = closed_port();
  EXPECT_EQ(err(s.call("test_obs_connection", address(port))),
            fmt::format("❌ TCP connection failed: Connection refused\nCannot reach 127.0.0.1:{}\nCheck: 1) OBS Studio "
                        "is running, 2) WebSocket server enabled, 3) Correct port",
                        port));
  EXPECT_EQ(ok(s.call("test_obs_connection", address(other.port()))),
            "✅ Connection successful!\nOBS Version: 30.2.3\nWebSocket Version: Version { major: 5, minor: 5, patch: 2 "
            "}\nPlatform: debian\nAvailable Requests: GetVersion, GetSceneList, SetCurrentProgramScene");
  // The address has no password while this fake asks for one. TCP succeeds and the handshake
  // fails, so the message differs from the refused port above.
  EXPECT_EQ(err(s.call("test_obs_connection", address(locked.port()))),
            "❌ WebSocket handshake failed: OBS requires authentication but no password was given\nTCP connection "
            "works, but WebSocket protocol failed.\nThis suggests a WebSocket version incompatibility.\nCheck OBS "
            "Studio version and WebSocket settings.");
  EXPECT_TRUE(other.wait_closed(1)) << "the test connection is closed";
  quiet_period(200ms);
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), before);
  EXPECT_EQ(s.events("obs-status-update").size(), statuses_before);
  EXPECT_TRUE(s.wait_log("[OBS] Event listener task started"));
  // One start line, from the held connection: the successful test connection ran no listener of
  // its own.
  EXPECT_EQ(s.count_log("[OBS] Event listener task started"), 1u);
}

}  // namespace
}  // namespace lumisk::test
