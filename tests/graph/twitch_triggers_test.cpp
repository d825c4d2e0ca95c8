// Twitch trigger commands, the engine's Twitch kinds and the Twitch trigger
// nodes, driven through lumisk-cmd with pushed graphs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "graph/graph_fixtures.h"
#include "json/json.h"
#include "support/build_paths.h"
#include "support/driver.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;

// Runs the Twitch trigger and test commands against a Driver process, one fresh Driver per test.
// Pushed trigger nodes receive the events, and the outcome is read from log lines, emitted events
// and stored node data. Processor commands need the graph activated first, while argument errors
// and the stream status test command show up without it. Handling is asynchronous, so a test waits
// for a handler's line before it counts lines or reads node data.
void activate(Driver& s) { ok(s.call("activate_graph")); }

// Pushes a single active instance, which is why node_data can look at the first instance alone.
void push(Driver& s, std::vector<Json> nodes, std::vector<Json> edges = {}) {
  ok(s.call(
      "update_multi_instance_graph",
      Json{{"multiGraph", multi_graph_json({instance_json("i1", "Main", true, std::move(nodes), std::move(edges))})}}));
}

// The stored data of one node of instance i1.
Json node_data(Driver& s, const std::string& node_id) {
  const Json graph = ok(s.call("get_multi_instance_graph"));
  for (const auto& node : graph["instances"][0]["nodes"]) {
    if (node["id"] == node_id) return node["data"];
  }
  // Recorded as non-fatal, since a function that returns a value cannot use the fatal gtest
  // assertions. The caller continues with null.
  ADD_FAILURE() << "no node " << node_id;
  return nullptr;
}

// A graph command only returns once the event is queued; a get afterwards
// may still see the data before the handler ran. Waiting for the handler's
// own log line orders them.
void wait_line(Driver& s, const std::string& line, std::size_t count = 1) {
  // A count above one is needed when identical text is expected repeatedly, as the first
  // occurrence would otherwise end the wait.
  EXPECT_TRUE(s.wait_log(line, count)) << "never logged: " << line;
}

// Fills in a complete plain chat message from one fixed user. Only the text, the command flag and
// the bits vary, and bits is signed so that a test can send a negative amount. The fixed messageId
// "m1" reappears in the expected event.
Json chat_args(std::string message, bool is_command = false, int bits = 0) {
  return Json{{"messageId", "m1"},     {"userName", "Alice"},   {"userLogin", "alice"},   {"userId", "456"},
              {"message", message},    {"messageType", "text"}, {"isBroadcaster", false}, {"isModerator", false},
              {"isSubscriber", false}, {"isVip", false},        {"isArtist", false},      {"isCommand", is_command},
              {"bits", bits},          {"isReply", false}};
}

// Reason and end time are taken as Json so that a test can pass null for either. The permanent
// flag is set apart from the end time, which allows a timeout without an end.
Json ban_args(bool permanent, Json reason, Json ends_at) {
  return Json{{"userName", "Troll"},
              {"userId", "9"},
              {"userLogin", "troll"},
              {"moderatorName", "Mod"},
              {"moderatorId", "1"},
              {"moderatorLogin", "mod"},
              {"reason", std::move(reason)},
              {"isPermanent", permanent},
              {"bannedAt", "2024-01-01T00:00:00Z"},
              {"endsAt", std::move(ends_at)}};
}

// No activation takes place, so each listed command must answer with the processor error. Their
// arguments are complete, otherwise an argument error would hide it.
TEST(TwitchTriggers, WithoutProcessorEveryCommandFailsSilently) {
  Driver s;
  // Holds both the trigger_ commands and their test_ counterparts; test_twitch_stream_status_event
  // is left out because it succeeds without a processor.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"trigger_twitch_follower_graph", Json{{"userName", "A"}}},
      {"trigger_twitch_subscribe_graph", Json{{"userName", "A"}, {"tier", "1000"}, {"isGift", false}}},
      {"trigger_twitch_gift_sub_graph",
       Json{{"gifterName", "A"}, {"gifterLogin", "a"}, {"giftCount", 1}, {"tier", "1000"}, {"isAnonymous", false}}},
      {"trigger_twitch_cheer_graph", Json{{"userName", "A"}, {"bits", 5}, {"message", ""}, {"isAnonymous", false}}},
      {"trigger_twitch_raid_graph", Json{{"raiderName", "A"}, {"viewers", 5}}},
      {"trigger_twitch_chat_graph", chat_args("hi")},
      {"trigger_twitch_ban_graph", ban_args(true, nullptr, nullptr)},
      {"trigger_twitch_stream_status_graph",
       Json{{"type", "live"}, {"broadcasterUserName", "B"}, {"broadcasterUserId", "1"}, {"broadcasterUserLogin", "b"}}},
      {"test_twitch_follower_event", Json{{"userName", "A"}}},
      {"test_twitch_subscribe_event", Json{{"userName", "A"}, {"tier", "1000"}, {"isGift", false}}},
      {"test_twitch_gift_sub_event",
       Json{{"gifterName", "A"}, {"gifterLogin", "a"}, {"giftCount", 1}, {"tier", "1000"}, {"isAnonymous", false}}},
      {"test_twitch_cheer_event", Json{{"userName", "A"}, {"bits", 5}, {"message", ""}, {"isAnonymous", false}}},
      {"test_twitch_raid_event", Json{{"raiderName", "A"}, {"viewers", 5}}},
      {"test_twitch_ban_event", ban_args(false, "spam", nullptr)},
      {"test_twitch_chat_trigger", Json{{"nodeId", "n"}}},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(err(s.call(command, args)), "Graph processor not initialized") << command;
  }
  // The stream status test needs no processor.
  ok(s.call("test_twitch_stream_status_event", Json{{"type", "online"}, {"broadcasterUserName", "MiXeD"}}));
  // The type "online" is emitted as an online event whose type reads "live". The login is the
  // lower-cased user name, the id is fixed, and optional values that were not sent appear as null.
  const auto online = s.wait_events("twitch_stream_online", 1);
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(json::dump(online[0]),
            R"({"broadcaster_user_id":"12345","broadcaster_user_login":"mixed","broadcaster_user_name":"MiXeD",)"
            R"("category_name":null,"started_at":null,"title":null,"type":"live","viewer_count":null})");
  // The type is compared exactly, so "Online" with a capital ends up as an offline event. The name
  // shows that lower-casing covers É as well as ASCII letters, and the viewer count -3 is accepted
  // but does not appear in the offline event.
  ok(s.call("test_twitch_stream_status_event",
            Json{{"type", "Online"}, {"broadcasterUserName", "ÉVA"}, {"viewerCount", -3}}));
  const auto offline = s.wait_events("twitch_stream_offline", 1);
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(
      json::dump(offline[0]),
      R"({"broadcaster_user_id":"12345","broadcaster_user_login":"éva","broadcaster_user_name":"ÉVA","type":"offline"})");
  // The driver is finished first, so that no line can arrive after the check for absence.
  s.finish();
  for (const auto& line : s.log_lines()) {
    EXPECT_FALSE(line.starts_with("[TwitchGraph]")) << "logged without a processor: " << line;
  }
  // This command logs under its own [TwitchTest] prefix, so the loop above does not trip over it.
  // The line keeps the name and type as they were sent.
  EXPECT_EQ(s.count_log("[TwitchTest] Triggering test stream status event: MiXeD - online"), 1u);
}

// The graph is not activated here, yet the answers name the bad argument, which shows that
// arguments are read before the processor is looked up.
TEST(TwitchTriggers, ArgumentsAreReadStrictlyBeforeTheBody) {
  Driver s;
  struct Row {
    std::string command;
    Json args;
    std::string error;
  };
  // One wrong value per row. 2147483648 is one past the largest i32, the string "true" is not
  // turned into a boolean, and 1.5 viewers are refused, not rounded. The cheer trigger command
  // reads bits as i32 while the test command reads them as u32, so -1 is already an argument error
  // in the latter.
  const std::vector<Row> rows = {
      {"trigger_twitch_cheer_graph",
       Json{{"userName", "A"}, {"bits", 2147483648LL}, {"message", ""}, {"isAnonymous", false}},
       "invalid args `bits` for command `trigger_twitch_cheer_graph`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"trigger_twitch_subscribe_graph", Json{{"userName", "A"}, {"tier", "1000"}, {"isGift", "true"}},
       "invalid args `isGift` for command `trigger_twitch_subscribe_graph`: invalid type: string \"true\", expected a "
       "boolean"},
      {"trigger_twitch_gift_sub_graph",
       Json{{"gifterName", "A"}, {"giftCount", 1}, {"tier", "1000"}, {"cumulativeTotal", -1}, {"isAnonymous", true}},
       "invalid args `cumulativeTotal` for command `trigger_twitch_gift_sub_graph`: invalid value: integer `-1`, "
       "expected u32"},
      {"test_twitch_cheer_event", Json{{"userName", "A"}, {"bits", -1}, {"message", ""}, {"isAnonymous", false}},
       "invalid args `bits` for command `test_twitch_cheer_event`: invalid value: integer `-1`, expected u32"},
      {"trigger_twitch_raid_graph", Json{{"raiderName", "A"}, {"viewers", 1.5}},
       "invalid args `viewers` for command `trigger_twitch_raid_graph`: invalid type: floating point `1.5`, expected "
       "i32"},
  };
  for (const auto& row : rows) EXPECT_EQ(err(s.call(row.command, row.args)), row.error) << row.command;
}

// Three follows on a node whose stored count is the fraction 2.5. It is treated as no count, so
// the follows give 1, 2 and 3.
TEST(TwitchTriggers, FollowerCountsAndNodeLine) {
  Driver s;
  activate(s);
  // The second node's type differs only in capitals and must be ignored by the match.
  push(s, {node_json("f", "twitch-follower-trigger", Json{{"label", "Follows"}, {"followerCount", 2.5}}),
           node_json("other", "Twitch-Follower-Trigger")});
  for (const char* name : {"A", "B", "C"}) ok(s.call("trigger_twitch_follower_graph", Json{{"userName", name}}));
  // count_log looks at the log as it stands, so the line of the last follow is awaited before any
  // counting.
  wait_line(s, "[TwitchFollowerTriggerNode] Twitch follower trigger executed: Follows (follower: C, count: 3)");
  EXPECT_EQ(s.count_log("[GraphProcessor] Updated node f with follower: C (count: 3)"), 1u)
      << "2.5 is no count: the first follow counts 1";
  EXPECT_EQ(s.count_log("[TwitchGraph] Triggering follower nodes for: C"), 1u);
  // Three follows times one matching node; a match on "other" would carry a different id, so the
  // line is tied to "f".
  EXPECT_EQ(s.count_log("[GraphProcessor] Found matching Twitch follower node: f in instance: i1"), 3u)
      << "a type in other letter case is no follower node";
  const auto events = s.wait_events("graph_twitch_follower_triggered", 3);
  ASSERT_EQ(events.size(), 3u);
  // Compared as text, which fixes the exact set of keys as well as their values.
  EXPECT_EQ(json::dump(events[2]), R"({"instanceId":"i1","nodeId":"f","userName":"C"})");
  const Json data = node_data(s, "f");
  EXPECT_EQ(data["followerCount"], 3);
  EXPECT_EQ(data["lastFollower"], "C");
  EXPECT_EQ(data["isConnected"], true);
}

// One node has no minimum and the other needs 100 bits. Cheers of 100, 50 and -5 cover both in
// range, one in range and none in range.
TEST(TwitchTriggers, CheerTotalsRangeAndClampedBits) {
  Driver s;
  activate(s);
  push(s, {node_json("c", "twitch-cheer-trigger", Json{{"label", "Cheers"}}),
           node_json("big", "twitch-cheer-trigger", Json{{"label", "Big"}, {"minBits", 100}})});
  // The int parameter lets the test send a negative amount, which this command accepts and clamps.
  auto cheer = [&](int bits) {
    ok(s.call("trigger_twitch_cheer_graph",
              Json{{"userName", "Fan"}, {"bits", bits}, {"message", "yay"}, {"isAnonymous", false}}));
  };
  cheer(100);
  cheer(50);
  // The total is the running sum 100 + 50, while bitsAmount below holds just the latest cheer.
  wait_line(s, "[GraphProcessor] Updated node c with cheer: 50 bits from Fan (total: 150)");
  wait_line(s, "[TwitchCheerTriggerNode] Cheer of 50 bits is outside range 100-unlimited, not triggering");
  EXPECT_EQ(node_data(s, "c")["totalBits"], 150);
  EXPECT_EQ(node_data(s, "c")["bitsAmount"], 50);

  // -5 is already 0 in the command's own line, and the handler sees 0 too. That lies below the
  // range of a node without minBits, which starts at 1, so neither node triggers.
  cheer(-5);
  wait_line(s, "[TwitchGraph] Triggering cheer nodes for: Fan (0 bits, anonymous: false)");
  wait_line(s, "[GraphProcessor] Handling Twitch cheer event: 0 bits from Fan (anonymous: false)");
  wait_line(s, "[TwitchCheerTriggerNode] Cheer of 0 bits is outside range 1-unlimited, not triggering");
  wait_line(s, "[TwitchCheerTriggerNode] Cheer of 0 bits is outside range 100-unlimited, not triggering");
  // The cheer node announces itself only in range (the 100-bit cheer for both
  // nodes, the 50-bit cheer for the first), and the engine once more.
  EXPECT_EQ(s.wait_events("graph_node_triggered", 6).size(), 6u);
}

// Sends one anonymous gift through the trigger command and one named gift through the test command
// to the same node, so their totals add up.
TEST(TwitchTriggers, AnonymousGiftWithoutLoginRunsTheGiftNode) {
  Driver s;
  activate(s);
  push(s, {node_json("g", "twitch-gift-sub-trigger", Json{{"label", "Gifts"}})});
  // The login is sent as null, which is accepted and becomes an empty string in the event.
  ok(s.call("trigger_twitch_gift_sub_graph", Json{{"gifterName", "Anonymous"},
                                                  {"gifterLogin", nullptr},
                                                  {"giftCount", 5},
                                                  {"tier", "2000"},
                                                  {"isAnonymous", true}}));
  ok(s.call("test_twitch_gift_sub_event", Json{{"gifterName", "Pat"},
                                               {"gifterLogin", "pat"},
                                               {"giftCount", 3},
                                               {"tier", "9999"},
                                               {"cumulativeTotal", 40},
                                               {"isAnonymous", false}}));
  // Tier "2000" is shown as Tier 2. No cumulative total was sent, so the node line shows 0 for it,
  // whereas the event below carries null.
  wait_line(s,
            "[TwitchGiftSubTriggerNode] Twitch gift sub trigger executed: Gifts (gifter: Anonymous, count: 5 × Tier "
            "2, total received: 5, cumulative from gifter: 0, anonymous: true)");
  // An unknown tier such as "9999" is described as Tier 1 in the log, but the raw text is what
  // gets stored in giftTier.
  wait_line(s, "[TwitchGraph] Test gift sub event: Pat gifted 3 Tier 1 subs (anonymous: false)");
  // Total received is 5 + 3 = 8, counted over both gifters.
  wait_line(s, "[GraphProcessor] Updated gift sub node g with gifter: Pat (count: 3, total received: 8)");
  const auto events = s.wait_events("graph_twitch_gift_sub_triggered", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::dump(events[0]),
            R"({"cumulativeTotal":null,"giftCount":5,"gifterLogin":"","gifterName":"Anonymous","instanceId":"i1",)"
            R"("isAnonymous":true,"nodeId":"g","tier":"2000"})");
  const Json data = node_data(s, "g");
  // The stored value comes from the second gift, the only one that named a cumulative total.
  EXPECT_EQ(data["cumulativeGifts"], 40);
  EXPECT_EQ(data["giftTier"], "9999");
  EXPECT_EQ(data["totalGiftsReceived"], 8);
}

// Both counters start at 18446744073709551615, the largest unsigned 64-bit value. Plain addition
// would wrap: 10 more bits would give 9 and one more raid would give 0.
TEST(TwitchTriggers, CountsSaturateAtTheTop) {
  Driver s;
  activate(s);
  push(s, {node_json("c", "twitch-cheer-trigger", Json{{"totalBits", 18446744073709551615ULL}}),
           node_json("r", "twitch-raid-trigger", Json{{"totalRaids", 18446744073709551615ULL}})});
  ok(s.call("trigger_twitch_cheer_graph",
            Json{{"userName", "F"}, {"bits", 10}, {"message", ""}, {"isAnonymous", false}}));
  // A viewer count of -1 is clamped to 0 for both the log line and the stored value.
  ok(s.call("trigger_twitch_raid_graph", Json{{"raiderName", "R"}, {"viewers", -1}}));
  // Only the raid's line is awaited. The cheer was queued before it, so its total is read after
  // this wait as well.
  wait_line(s, "[GraphProcessor] Updated node r with raid: R (0 viewers, total raids: 18446744073709551615)");
  EXPECT_EQ(node_data(s, "c")["totalBits"], 18446744073709551615ULL);
  EXPECT_EQ(node_data(s, "r")["raidViewers"], 0);
}

// Three messages meet a command node, a digit-free regex node and a node with a broken regex.
// Nodes that do not match must be left unwritten.
TEST(TwitchTriggers, ChatFiltersBeforeWriting) {
  Driver s;
  activate(s);
  // The pattern "!Hello" has a capital that the messages lack, so the command match ignores letter
  // case. The second pattern accepts a message only if it has no digit at all.
  push(s, {node_json("cmd", "twitch-chat-trigger", Json{{"matchType", "command"}, {"messagePattern", "!Hello"}}),
           node_json("re", "twitch-chat-trigger", Json{{"matchType", "regex"}, {"messagePattern", R"(^\D+$)"}}),
           node_json("bad", "twitch-chat-trigger", Json{{"matchType", "regex"}, {"messagePattern", "(["}})});
  // Matches both "cmd" and "re". The bits value -1 is clamped to 0, as the awaited command line
  // shows.
  ok(s.call("trigger_twitch_chat_graph", chat_args("!hello world", true, -1)));
  // Starts with the same word, but is not flagged as a command, so "cmd" refuses it; its digits
  // keep "re" from matching.
  ok(s.call("trigger_twitch_chat_graph", chat_args("!hello 123", false)));
  ok(s.call("trigger_twitch_chat_graph", chat_args("123")));
  wait_line(s, "[TwitchGraph] Triggering chat nodes for: Alice (message: '!hello world', command: true, bits: 0)");
  // This is the last message sent, so waiting for its line means the counts below also cover the
  // two messages before it.
  wait_line(s, "[GraphProcessor] No matching Twitch chat nodes found for message: 123");
  EXPECT_EQ(s.count_log("[GraphProcessor] Found matching Twitch chat node: cmd in instance: i1"), 1u)
      << "the second message is no command";
  EXPECT_EQ(s.count_log("[GraphProcessor] Found matching Twitch chat node: re in instance: i1"), 1u);
  EXPECT_EQ(s.count_log("[GraphProcessor] Updated chat node re with message from Alice: '!hello world' (matches: 1)"),
            1u);
  EXPECT_FALSE(node_data(s, "bad").contains("matchCount")) << "an invalid pattern matches nothing";
  EXPECT_EQ(node_data(s, "cmd")["matchCount"], 1);
  const auto events = s.wait_events("graph_twitch_chat_triggered", 2);
  // Both events stem from the first message, one per matching node, with "cmd" ahead of "re" as in
  // the pushed list.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::dump(events[0]),
            R"({"bits":0,"instanceId":"i1","isCommand":true,"message":"!hello world","messageId":"m1","nodeId":"cmd",)"
            R"("userName":"Alice"})");

  // The node id does not pick a target: even an id that is not in the graph lets the test message
  // run through the normal matching, and "cmd" reaches its second match.
  ok(s.call("test_twitch_chat_trigger", Json{{"nodeId", "nowhere"}}));
  wait_line(s, "[TwitchGraph] Test triggering chat node nowhere with message: TestUser: !hello This is a test message");
  wait_line(s,
            "[GraphProcessor] Updated chat node cmd with message from TestUser: '!hello This is a test message' "
            "(matches: 2)");
}

// Two permanent bans are followed by two timeouts. The permanent flag decides which total grows,
// so the counts end at 2 and 2.
TEST(TwitchTriggers, BansAndTimeoutsKeepTheirOwnTotals) {
  Driver s;
  activate(s);
  // With triggerType "both" a single node takes bans and timeouts alike, which lets the test watch
  // both totals side by side.
  push(s, {node_json("b", "twitch-ban-trigger", Json{{"label", "Bans"}, {"triggerType", "both"}})});
  ok(s.call("trigger_twitch_ban_graph", ban_args(true, "spam", nullptr)));
  ok(s.call("trigger_twitch_ban_graph", ban_args(true, nullptr, nullptr)));
  ok(s.call("trigger_twitch_ban_graph", ban_args(false, nullptr, "2024-01-01T00:10:00Z")));
  // The test command feeds the same node as the real one. Quotes in the reason check the escaping
  // in the log, and the missing end time checks what is kept in the data.
  ok(s.call("test_twitch_ban_event", ban_args(false, "say \"no\"", nullptr)));
  wait_line(s,
            "[GraphProcessor] Handling Twitch ban event: banned Troll by Mod (permanent: true, reason: "
            "Some(\"spam\"))");
  // The third call is the first timeout, so the ban total stays at 2 while the timeout total goes
  // to 1.
  wait_line(s,
            "[GraphProcessor] Updated ban node b with timeout action by Mod: Troll (total bans: 2, total timeouts: 1)");
  wait_line(
      s, "[TwitchGraph] Test ban event: timed out Troll by Mod (permanent: false, reason: Some(\"say \\\"no\\\"\"))");
  wait_line(s,
            "[GraphProcessor] Updated ban node b with timeout action by Mod: Troll (total bans: 2, total timeouts: 2)");
  const Json data = node_data(s, "b");
  // The stored reason is the raw text; the backslashes exist only in the log line.
  EXPECT_EQ(data["reason"], "say \"no\"");
  EXPECT_EQ(data["endsAt"], "2024-01-01T00:10:00Z") << "a timeout without an end keeps the earlier one";
  const auto events = s.wait_events("graph_twitch_ban_triggered", 4);
  ASSERT_EQ(events.size(), 4u);
  // Events report the values of their own call. The second ban had no reason, so null is emitted
  // and not the earlier "spam".
  EXPECT_EQ(events[1]["reason"], nullptr);
  // Likewise null here, even though the node data still holds the end time of the previous
  // timeout.
  EXPECT_EQ(events[3]["endsAt"], nullptr);
}

// Sends live, ended and an unknown status to four nodes that differ only in triggerType.
TEST(TwitchTriggers, StreamStatusNodesChooseOnlineOrOffline) {
  Driver s;
  activate(s);
  // A node without a triggerType counts as "online", as the matched line for "on" shows. "Online"
  // with a capital is no known choice and matches neither status.
  push(s, {node_json("on", "twitch-online-trigger", Json{{"label", "On"}}),
           node_json("off", "twitch-online-trigger", Json{{"label", "Off"}, {"triggerType", "offline"}}),
           node_json("both", "twitch-online-trigger", Json{{"label", "Both"}, {"triggerType", "both"}}),
           node_json("caps", "twitch-online-trigger", Json{{"label", "Caps"}, {"triggerType", "Online"}})});
  ok(s.call("trigger_twitch_stream_status_graph", Json{{"type", "live"},
                                                       {"broadcasterUserName", "Me"},
                                                       {"broadcasterUserId", "1"},
                                                       {"broadcasterUserLogin", "me"},
                                                       {"title", "Hello"},
                                                       {"viewerCount", 12}}));
  // The engine's line marks absent values as None, while the node's own line below prints an
  // absent category as empty text.
  wait_line(s,
            "[GraphProcessor] Updated stream status node both with status: live (title: Some(\"Hello\"), category: "
            "None, viewers: Some(12))");
  wait_line(s, "  Stream went online - Title: Hello, Category: , Viewers: 12");
  EXPECT_EQ(s.count_log("[GraphProcessor] Found matching Twitch stream status node: on in instance: i1 (trigger: "
                        "online)"),
            1u);
  // A zero count proves something only because the waits above have already seen the live status
  // handled.
  EXPECT_EQ(s.count_log("[GraphProcessor] Found matching Twitch stream status node: off in instance: i1 (trigger: "
                        "offline)"),
            0u);
  // Title and viewer count are left out here to see what happens to the values stored by the live
  // event.
  ok(s.call("trigger_twitch_stream_status_graph", Json{{"type", "ended"},
                                                       {"broadcasterUserName", "Me"},
                                                       {"broadcasterUserId", "1"},
                                                       {"broadcasterUserLogin", "me"}}));
  wait_line(s,
            "[GraphProcessor] Updated stream status node both with status: ended (title: None, category: None, "
            "viewers: None)");
  const Json both = node_data(s, "both");
  // The log keeps the word "ended", but the stored status is normalised to "offline".
  EXPECT_EQ(both["streamStatus"], "offline");
  // Absent fields are reset, to an empty title and zero viewers. A ban node differs: it keeps its
  // earlier end time when none is sent.
  EXPECT_EQ(both["streamTitle"], "");
  EXPECT_EQ(both["viewerCount"], 0);
  EXPECT_TRUE(both["lastStatusChange"].get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(node_data(s, "caps").contains("streamStatus")) << "trigger types are compared exactly";
  // Third status sent. "both" has by then matched live, ended and this one, so its line is awaited
  // three times.
  ok(s.call("trigger_twitch_stream_status_graph", Json{{"type", "nothing"},
                                                       {"broadcasterUserName", "Me"},
                                                       {"broadcasterUserId", "1"},
                                                       {"broadcasterUserLogin", "me"}}));
  // Only "both" takes a status that is neither live nor offline.
  wait_line(s, "[GraphProcessor] Found matching Twitch stream status node: both in instance: i1 (trigger: both)", 3);
}

// An EventSub chat notification's text and sender, as the relay would pass
// them, reach a contains-node.
TEST(TwitchTriggers, ChatNotificationReachesAChatNode) {
  // The path is built from the source directory, so the test does not depend on the directory it
  // is started from.
  const auto example = lumisk::test::source_dir() / "tests/examples/twitch/notification.channel.chat.message.v1.json";
  std::ifstream in(example);
  // Stops here if the example cannot be opened, as parsing an unreadable stream would only give a
  // less helpful error.
  ASSERT_TRUE(in) << example << " cannot be read";
  const Json doc = Json::parse(in);
  // A reference into doc, which therefore has to stay alive until the last comparison.
  const Json& event = doc["payload"]["event"];
  const std::string text = event["message"]["text"];
  // An empty text would leave an empty pattern, and the match would then show nothing.
  ASSERT_FALSE(text.empty());
  Driver s;
  activate(s);
  // No matchType is given, so the node uses the contains match. The pattern is the first half of
  // the text, counted in bytes: a text of 20 bytes gives a pattern of 10.
  push(s, {node_json("c", "twitch-chat-trigger", Json{{"messagePattern", text.substr(0, text.size() / 2)}})});
  // Starts from the fixed chat arguments and replaces only name and id with those of the
  // notification; the login and the role flags keep their defaults.
  Json args = chat_args(text);
  args["userName"] = event["chatter_user_name"];
  args["userId"] = event["chatter_user_id"];
  ok(s.call("trigger_twitch_chat_graph", args));
  const auto events = s.wait_events("graph_twitch_chat_triggered", 1);
  ASSERT_EQ(events.size(), 1u);
  // The event holds the complete message, not just the half that matched.
  EXPECT_EQ(events[0]["message"], text);
  EXPECT_EQ(events[0]["userName"], event["chatter_user_name"]);
}

}  // namespace
}  // namespace lumisk::test
