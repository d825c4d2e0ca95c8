// EventSub message handling against a fake Helix over TLS: the welcome's ten
// subscriptions, the fan-out of every notification kind into its log line
// and its two events, what is dropped without a word, and the repeat filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/build_paths.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "twitch/eventsub/eventsub_manager.h"
#include "twitch/eventsub_test_support.h"

namespace lumisk {
namespace {

using test::run_sync;

class EventSubHandling : public testing::Test {
 protected:
  EventSubHandling() : helix(ca) {}

  TwitchEventSubManager make_manager(bool with_app = true) {
    EventSubSettings settings;
    settings.helix_url = helix.url();
    settings.tls.trust_anchor_pem = ca.certificate_pem();
    return TwitchEventSubManager(with_app ? std::optional<AppHandle>(app.app) : std::nullopt,
                                 app.app.runtime().executor(), "abc", settings);
  }
  TwitchEventSubManager::Status handle(TwitchEventSubManager& manager, const std::string& text) {
    return run_sync(app.app, manager.handle_message(text));
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.sink->all()) names.push_back(e.name);
    return names;
  }

  test::StdoutCapture out;
  test::TestCa ca;
  test::FakeHelix helix;
  test::TestApp app;
};

TEST_F(EventSubHandling, AWelcomeStoresTheSessionAndCreatesTheTenSubscriptionsInOrder) {
  auto manager = make_manager();
  manager.set_credentials("tok", "U");
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());

  EXPECT_EQ(manager.session_id(), "S1");
  EXPECT_EQ(out.count("[TwitchEventSub] Session welcome received, session_id: S1"), 1U);
  ASSERT_EQ(app.sink->named("twitch_eventsub_connected").size(), 1U);
  EXPECT_EQ(app.sink->named("twitch_eventsub_connected")[0].payload, "{}");

  const auto posts = helix.requests("POST");
  ASSERT_EQ(posts.size(), 10U);
  EXPECT_EQ(posts[0].target, "/helix/eventsub/subscriptions");
  EXPECT_EQ(posts[0].body,
            R"({"type":"channel.follow","version":"2","condition":{"broadcaster_user_id":"U","moderator_user_id":"U"},)"
            R"("transport":{"method":"websocket","session_id":"S1"}})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"channel.follow", R"({"broadcaster_user_id":"U","moderator_user_id":"U"})"},
      {"channel.subscribe", R"({"broadcaster_user_id":"U"})"},
      {"channel.subscription.gift", R"({"broadcaster_user_id":"U"})"},
      {"channel.cheer", R"({"broadcaster_user_id":"U"})"},
      {"channel.raid", R"({"to_broadcaster_user_id":"U"})"},
      {"channel.chat.message", R"({"broadcaster_user_id":"U","user_id":"U"})"},
      {"channel.ban", R"({"broadcaster_user_id":"U"})"},
      {"channel.unban", R"({"broadcaster_user_id":"U"})"},
      {"stream.online", R"({"broadcaster_user_id":"U"})"},
      {"stream.offline", R"({"broadcaster_user_id":"U"})"}};
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const Json body = Json::parse(posts[i].body);
    EXPECT_EQ(body["type"], expected[i].first) << i;
    EXPECT_EQ(body["version"], i == 0 ? "2" : "1") << i;
    EXPECT_EQ(json::dump(body["condition"]), expected[i].second) << i;
    EXPECT_EQ(json::dump(body["transport"]), R"({"method":"websocket","session_id":"S1"})") << i;
    ASSERT_GE(posts[i].headers.size(), 4U);
    // Host first, then ours in order.
    EXPECT_EQ(posts[i].headers[1], test::Header("Authorization", "Bearer tok")) << i;
    EXPECT_EQ(posts[i].headers[2], test::Header("Client-Id", "abc")) << i;
    EXPECT_EQ(posts[i].headers[3], test::Header("Content-Type", "application/json")) << i;
  }
  EXPECT_EQ(manager.subscription_ids(), (std::vector<std::string>{"sub-1", "sub-2", "sub-3", "sub-4", "sub-5", "sub-6",
                                                                  "sub-7", "sub-8", "sub-9", "sub-10"}));
  EXPECT_EQ(out.count("[TwitchEventSub] Stored subscription ID: sub-1"), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Stored subscription ID for channel.raid: sub-5"), 1U);
  for (const auto& line : out.lines()) EXPECT_EQ(line.find("tok"), std::string::npos) << line;

  // A second welcome is a new session: it subscribes again, and only its
  // own ids are kept, since the first session's ended with it at Twitch.
  ASSERT_TRUE(handle(manager, test::welcome_text("S2")).has_value());
  EXPECT_EQ(helix.requests("POST").size(), 20U);
  EXPECT_EQ(manager.subscription_ids(), (std::vector<std::string>{"sub-11", "sub-12", "sub-13", "sub-14", "sub-15",
                                                                  "sub-16", "sub-17", "sub-18", "sub-19", "sub-20"}));
}

TEST_F(EventSubHandling, StopDeletesWhatWasCreatedWithTheIdEscapedInTheQuery) {
  auto manager = make_manager();
  manager.set_credentials("tok", "U");
  helix.use_ids({"a&id=b c", "d/é"});
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());
  ASSERT_EQ(manager.subscription_ids().size(), 10U);
  EXPECT_EQ(manager.subscription_ids()[0], "a&id=b c");
  test::run_sync(app.app, manager.stop());
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  EXPECT_EQ(deletes[0].target, "/helix/eventsub/subscriptions?id=a%26id%3Db%20c");
  EXPECT_EQ(deletes[1].target, "/helix/eventsub/subscriptions?id=d%2F%C3%A9");
  EXPECT_EQ(out.count("[TwitchEventSub] Cleaned up subscription: a&id=b c"), 1U);
  EXPECT_TRUE(manager.subscription_ids().empty());
  // Nothing is held any more: a second stop sends nothing.
  test::run_sync(app.app, manager.stop());
  EXPECT_EQ(helix.requests("DELETE").size(), 10U);
}

TEST_F(EventSubHandling, RefusedSubscriptionsAreLoggedWithTheAnswerAndTheRestGoOn) {
  auto manager = make_manager();
  manager.set_credentials("tok", "U");
  const std::string body =
      R"({"error":"Forbidden","status":403,"message":"subscription missing proper authorization"})";
  helix.refuse_posts(403, "Forbidden", body);
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());
  EXPECT_EQ(helix.requests("POST").size(), 10U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to subscribe to followers: " + body), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to subscribe to followers: Subscription failed: " + body), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to subscribe to channel.raid: " + body), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to subscribe to raids: Subscription to channel.raid failed: " + body),
            1U);
  EXPECT_TRUE(manager.subscription_ids().empty());
}

TEST_F(EventSubHandling, A409MeansTheSubscriptionIsThere) {
  auto manager = make_manager();
  manager.set_credentials("tok", "U");
  const std::string body = R"({"error":"Conflict","status":409,"message":"subscription already exists"})";
  helix.refuse_posts(409, "Conflict", body);
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());
  EXPECT_EQ(helix.requests("POST").size(), 10U);
  EXPECT_EQ(out.count("[TwitchEventSub] The subscription to channel.raid exists already: " + body), 1U);
  EXPECT_TRUE(out.starting("[TwitchEventSub] Failed to subscribe to ").empty());
  // Twitch gave no id: there is nothing of ours to delete.
  EXPECT_TRUE(manager.subscription_ids().empty());
}

TEST_F(EventSubHandling, ARevocationForgetsThatSubscriptionAndTellsThePage) {
  auto manager = make_manager();
  manager.set_credentials("tok", "U");
  helix.use_ids({"f-1", "s-2", "g-3"});
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());
  ASSERT_EQ(manager.subscription_ids().size(), 10U);
  const std::string revocation =
      R"({"metadata":{"message_id":"r1","message_type":"revocation","message_timestamp":"2025-03-08T21:00:00Z",)"
      R"("subscription_type":"channel.follow","subscription_version":"2"},"payload":{"subscription":{"id":"f-1",)"
      R"("status":"authorization_revoked","type":"channel.follow","version":"2","cost":1,)"
      R"("condition":{"broadcaster_user_id":"U","moderator_user_id":"U"},)"
      R"("transport":{"method":"websocket","session_id":"S1"},"created_at":"2025-03-08T20:00:00Z"}}})";
  ASSERT_TRUE(handle(manager, revocation).has_value());
  EXPECT_EQ(out.count("[TwitchEventSub] Twitch revoked the subscription to channel.follow (authorization_revoked); it "
                      "delivers nothing more"),
            1U);
  const auto told = app.sink->named(kSubscriptionRevokedEvent);
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].json(), (Json{{"status", "authorization_revoked"}, {"type", "channel.follow"}}));
  // It no longer exists at Twitch: a stop does not delete it.
  const auto ids = manager.subscription_ids();
  EXPECT_EQ(ids.size(), 9U);
  EXPECT_EQ(std::ranges::count(ids, "f-1"), 0);

  // One without its subscription says so and changes nothing.
  auto broken = handle(manager, R"({"metadata":{"message_id":"r2","message_type":"revocation",)"
                                R"("message_timestamp":"t"},"payload":{}})");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "missing field `subscription`");
  EXPECT_EQ(manager.subscription_ids().size(), 9U);
}

TEST_F(EventSubHandling, AWelcomeWithoutCredentialsSendsNothingAndSaysWhatIsMissing) {
  auto manager = make_manager(/*with_app=*/false);
  ASSERT_TRUE(handle(manager, test::welcome_text("S1")).has_value());
  EXPECT_EQ(manager.session_id(), "S1");
  EXPECT_TRUE(helix.journal().empty());
  const auto failures = out.starting("[TwitchEventSub] Failed to subscribe to ");
  ASSERT_EQ(failures.size(), 10U);
  EXPECT_EQ(failures[0],
            "[TwitchEventSub] Failed to subscribe to followers: Missing session_id, access_token, or user_id");
  EXPECT_EQ(failures[9], "[TwitchEventSub] Failed to subscribe to stream offline: Missing user_id");
  EXPECT_EQ(out.count("[TwitchEventSub] Emitted connection established event"), 0U);
}

TEST_F(EventSubHandling, SessionMessagesAreOnlyLogged) {
  auto manager = make_manager();
  auto typed = [](std::string_view type) {
    return R"({"metadata":{"message_id":"m","message_type":")" + std::string(type) +
           R"(","message_timestamp":"t"},"payload":{"session":{"reconnect_url":"wss://elsewhere/ws"}}})";
  };
  for (auto type : {"session_keepalive", "session_reconnect", "Revocation", "Session_Welcome"}) {
    ASSERT_TRUE(handle(manager, typed(type)).has_value()) << type;
  }
  EXPECT_EQ(out.starting("[TwitchEventSub]"),
            (std::vector<std::string>{"[TwitchEventSub] Configured for official Twitch EventSub WebSocket",
                                      "[TwitchEventSub] Keepalive received", "[TwitchEventSub] Reconnect requested",
                                      "[TwitchEventSub] Unknown message type: Revocation",
                                      "[TwitchEventSub] Unknown message type: Session_Welcome"}));
  EXPECT_TRUE(app.sink->all().empty());
  EXPECT_TRUE(helix.journal().empty());

  auto broken = handle(manager, "not json");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "expected ident at line 1 column 2");
  auto no_event =
      handle(manager, R"({"metadata":{"message_id":"m","message_type":"notification","message_timestamp":"t"},)"
                      R"("payload":{"subscription":{"id":"a","status":"s","type":"channel.follow",)"
                      R"("version":"2","condition":{},"transport":{"method":"websocket"},"created_at":"t",)"
                      R"("cost":0}}})");
  ASSERT_FALSE(no_event.has_value());
  EXPECT_EQ(no_event.error(), "missing field `event`");
}

struct FanOutRow {
  std::string name;
  std::string type;
  Json event;
  std::string line;     // the announcement
  std::string display;  // the display event's name
  std::string trigger;  // the graph-trigger event's name
  std::string payload;  // both payloads, compact
};

class EventSubFanOut : public EventSubHandling, public testing::WithParamInterface<FanOutRow> {};

TEST_P(EventSubFanOut, LogsOnceThenEmitsTheDisplayEventAndTheGraphTrigger) {
  const auto& row = GetParam();
  auto manager = make_manager();
  ASSERT_TRUE(handle(manager, test::notification_text("n1", row.type, row.event)).has_value());
  EXPECT_EQ(out.starting("[TwitchEventSub] ").at(1), row.line);
  const auto events = app.sink->all();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].name, row.display);
  EXPECT_EQ(events[0].payload, row.payload);
  EXPECT_EQ(events[1].name, row.trigger);
  EXPECT_EQ(events[1].payload, row.payload);
}

const Json kBroadcaster = {
    {"broadcaster_user_id", "1337"}, {"broadcaster_user_login", "cool_user"}, {"broadcaster_user_name", "Cool_User"}};

Json with_broadcaster(Json event) {
  for (const auto& [k, v] : kBroadcaster.items()) event[k] = v;
  return event;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventSubFanOut,
    testing::Values(
        FanOutRow{"Raid",
                  "channel.raid",
                  {{"from_broadcaster_user_id", "1"},
                   {"from_broadcaster_user_login", "raider"},
                   {"from_broadcaster_user_name", "Raider"},
                   {"to_broadcaster_user_id", "2"},
                   {"to_broadcaster_user_login", "me"},
                   {"to_broadcaster_user_name", "Me"},
                   {"viewers", 12}},
                  "[TwitchEventSub] New raid: Raider raided with 12 viewers",
                  "twitch_raid",
                  "trigger_twitch_raid_graph",
                  R"({"raiderName":"Raider","viewers":12})"},
        FanOutRow{"Follow", "channel.follow",
                  with_broadcaster({{"user_id", "9"},
                                    {"user_login", "fan"},
                                    {"user_name", "Fan"},
                                    {"followed_at", "2023-07-15T18:16:11.17106713Z"}}),
                  "[TwitchEventSub] New follower: Fan", "twitch_follower", "trigger_twitch_follower_graph",
                  R"({"userName":"Fan"})"},
        FanOutRow{
            "Subscribe", "channel.subscribe",
            with_broadcaster(
                {{"user_id", "9"}, {"user_login", "fan"}, {"user_name", "Fan"}, {"tier", "1000"}, {"is_gift", false}}),
            "[TwitchEventSub] New subscriber: Fan (tier: 1000)", "twitch_subscribe", "trigger_twitch_subscribe_graph",
            R"({"isGift":false,"tier":"1000","userName":"Fan"})"},
        FanOutRow{
            "AnonymousGift", "channel.subscription.gift",
            with_broadcaster({{"user_id", nullptr},
                              {"user_login", nullptr},
                              {"user_name", nullptr},
                              {"total", 5},
                              {"tier", "1000"},
                              {"cumulative_total", nullptr},
                              {"is_anonymous", true}}),
            "[TwitchEventSub] Gift subscription: Anonymous gifted 5 Tier 1 subs (anonymous: true)", "twitch_gift_sub",
            "trigger_twitch_gift_sub_graph",
            R"({"cumulativeTotal":null,"giftCount":5,"gifterId":null,"gifterLogin":null,"gifterName":"Anonymous",)"
            R"("isAnonymous":true,"tier":"1000"})"},
        FanOutRow{"GiftTier2", "channel.subscription.gift",
                  with_broadcaster({{"user_id", "9"},
                                    {"user_login", "fan"},
                                    {"user_name", "Fan"},
                                    {"total", 2},
                                    {"tier", "2000"},
                                    {"cumulative_total", 40},
                                    {"is_anonymous", false}}),
                  "[TwitchEventSub] Gift subscription: Fan gifted 2 Tier 2 subs (anonymous: false)", "twitch_gift_sub",
                  "trigger_twitch_gift_sub_graph",
                  R"({"cumulativeTotal":40,"giftCount":2,"gifterId":"9","gifterLogin":"fan","gifterName":"Fan",)"
                  R"("isAnonymous":false,"tier":"2000"})"},
        FanOutRow{"AnonymousCheer", "channel.cheer",
                  with_broadcaster({{"is_anonymous", true}, {"message", "pogchamp"}, {"bits", 1000}}),
                  "[TwitchEventSub] New cheer: 1000 bits from Anonymous (anonymous: true)", "twitch_cheer",
                  "trigger_twitch_cheer_graph",
                  R"({"bits":1000,"isAnonymous":true,"message":"pogchamp","userName":"Anonymous"})"},
        FanOutRow{"TimeoutWithoutReason", "channel.ban",
                  with_broadcaster({{"user_id", "9"},
                                    {"user_login", "troll"},
                                    {"user_name", "Troll"},
                                    {"moderator_user_id", "7"},
                                    {"moderator_user_login", "mod"},
                                    {"moderator_user_name", "Mod"},
                                    {"reason", nullptr},
                                    {"banned_at", "2020-07-15T18:15:11.17106713Z"},
                                    {"ends_at", "2020-07-15T18:16:11.17106713Z"},
                                    {"is_permanent", false}}),
                  "[TwitchEventSub] User Troll was timed out by Mod: No reason", "twitch_ban",
                  "trigger_twitch_ban_graph",
                  R"({"bannedAt":"2020-07-15T18:15:11.17106713Z","endsAt":"2020-07-15T18:16:11.17106713Z",)"
                  R"("isPermanent":false,"moderatorId":"7","moderatorLogin":"mod","moderatorName":"Mod","reason":null,)"
                  R"("userId":"9","userLogin":"troll","userName":"Troll"})"},
        FanOutRow{"StreamOnline", "stream.online",
                  with_broadcaster({{"id", "9001"}, {"type", "playlist"}, {"started_at", "2020-10-11T10:11:12.123Z"}}),
                  "[TwitchEventSub] Stream went online: Cool_User (2020-10-11T10:11:12.123Z)", "twitch_stream_online",
                  "trigger_twitch_stream_status_graph",
                  R"({"broadcaster_user_id":"1337","broadcaster_user_login":"cool_user",)"
                  R"("broadcaster_user_name":"Cool_User","started_at":"2020-10-11T10:11:12.123Z","type":"live"})"},
        FanOutRow{"StreamOffline", "stream.offline", kBroadcaster, "[TwitchEventSub] Stream went offline: Cool_User",
                  "twitch_stream_offline", "trigger_twitch_stream_status_graph",
                  R"({"broadcaster_user_id":"1337","broadcaster_user_login":"cool_user",)"
                  R"("broadcaster_user_name":"Cool_User","type":"offline"})"}),
    test::RowName{});

Json chat_event(std::string_view text, Json badges) {
  return with_broadcaster(
      {{"chatter_user_id", "4145994"},
       {"chatter_user_login", "viewer32"},
       {"chatter_user_name", "viewer32"},
       {"message_id", "cc106a89-1814-919d-454c-f4f2f970aae7"},
       {"message",
        {{"text", text},
         {"fragments",
          {{{"type", "text"}, {"text", text}, {"cheermote", nullptr}, {"emote", nullptr}, {"mention", nullptr}}}}}},
       {"color", "#00FF7F"},
       {"badges", std::move(badges)},
       {"message_type", "text"},
       {"cheer", nullptr},
       {"reply", nullptr},
       {"channel_points_custom_reward_id", nullptr}});
}

TEST_F(EventSubHandling, AChatCommandFromTheBroadcasterCarriesItsFlags) {
  auto manager = make_manager();
  const Json badges = {{{"set_id", "broadcaster"}, {"id", "1"}, {"info", ""}},
                       {{"set_id", "subscriber"}, {"id", "12"}, {"info", "16"}}};
  ASSERT_TRUE(handle(manager, test::notification_text("c1", "channel.chat.message", chat_event("!hi", badges))));
  EXPECT_EQ(out.count("[TwitchEventSub] New chat message from viewer32: !hi"), 1U);
  ASSERT_EQ(event_names(), (std::vector<std::string>{"twitch_chat_message", "trigger_twitch_chat_graph"}));
  EXPECT_EQ(app.sink->all()[0].payload,
            R"({"badges":[{"id":"1","info":"","set_id":"broadcaster"},{"id":"12","info":"16","set_id":"subscriber"}],)"
            R"("bits":0,"color":"#00FF7F","fragments":[{"cheermote":null,"emote":null,"mention":null,"text":"!hi",)"
            R"("type":"text"}],"isArtist":false,"isBroadcaster":true,"isCommand":true,"isModerator":true,)"
            R"("isSubscriber":true,"isVip":false,"message":"!hi","messageId":"cc106a89-1814-919d-454c-f4f2f970aae7",)"
            R"("messageType":"text","reply":null,"userId":"4145994","userLogin":"viewer32","userName":"viewer32"})");
  const Json trigger = app.sink->all()[1].json();
  EXPECT_EQ(trigger.size(), 14U);
  EXPECT_EQ(trigger["isReply"], false);
  EXPECT_EQ(trigger["isCommand"], true);
  EXPECT_EQ(trigger["bits"], 0);
  EXPECT_FALSE(trigger.contains("badges"));
}

TEST_F(EventSubHandling, ChatDerivedValues) {
  auto manager = make_manager();
  Json replied = chat_event(" !not", Json::array());
  replied["cheer"] = {{"bits", 100}};
  replied["reply"] = {{"parent_message_id", "p"}, {"parent_message_body", "b"}, {"parent_user_id", "1"},
                      {"parent_user_name", "N"},  {"parent_user_login", "n"},   {"thread_message_id", "t"},
                      {"thread_user_id", "2"},    {"thread_user_name", "T"},    {"thread_user_login", "tl"}};
  ASSERT_TRUE(handle(manager, test::notification_text("c1", "channel.chat.message", replied)));
  Json broken_reply = replied;
  broken_reply["reply"].erase("thread_user_login");
  ASSERT_TRUE(handle(manager, test::notification_text("c2", "channel.chat.message", broken_reply)));
  ASSERT_EQ(app.sink->all().size(), 2U);
  const Json display = app.sink->all()[0].json();
  const Json trigger = app.sink->all()[1].json();
  EXPECT_EQ(display["isCommand"], false);
  EXPECT_EQ(display["badges"], Json::array());
  EXPECT_EQ(display["bits"], 100);
  EXPECT_EQ(display["reply"]["thread_user_login"], "tl");
  EXPECT_EQ(trigger["isReply"], true);
  for (auto flag : {"isBroadcaster", "isModerator", "isSubscriber", "isVip", "isArtist"}) {
    EXPECT_EQ(trigger[flag], false) << flag;
  }
}

TEST_F(EventSubHandling, AnUnbanIsStampedWithTheTimeOfHandling) {
  auto manager = make_manager();
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Json event = with_broadcaster({{"user_id", "9"},
                                       {"user_login", "troll"},
                                       {"user_name", "Troll"},
                                       {"moderator_user_id", "7"},
                                       {"moderator_user_login", "mod"},
                                       {"moderator_user_name", "Mod"}});
  ASSERT_TRUE(handle(manager, test::notification_text("u1", "channel.unban", event)));
  EXPECT_EQ(out.count("[TwitchEventSub] User Troll was unbanned by Mod"), 1U);
  ASSERT_EQ(event_names(), (std::vector<std::string>{"twitch_unban", "trigger_twitch_unban_graph"}));
  const Json payload = app.sink->all()[0].json();
  ASSERT_TRUE(payload["unbannedAt"].is_string());
  const std::string stamp = payload["unbannedAt"].get<std::string>();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_GE(std::stoll(stamp), before);
  EXPECT_EQ(payload.size(), 7U);
}

TEST_F(EventSubHandling, NotificationsThatCannotBeUsedAreDroppedWithoutAWord) {
  auto manager = make_manager();
  const Json raid_without_viewers = {{"from_broadcaster_user_id", "1"},   {"from_broadcaster_user_login", "r"},
                                     {"from_broadcaster_user_name", "R"}, {"to_broadcaster_user_id", "2"},
                                     {"to_broadcaster_user_login", "m"},  {"to_broadcaster_user_name", "M"}};
  Json cheer_in_text = with_broadcaster({{"is_anonymous", false}, {"message", "m"}, {"bits", "100"}});
  Json follow_without_name =
      with_broadcaster({{"user_id", "9"}, {"user_login", "fan"}, {"followed_at", "t"}, {"User_Name", "Fan"}});
  ASSERT_TRUE(handle(manager, test::notification_text("d1", "channel.raid", raid_without_viewers)));
  ASSERT_TRUE(handle(manager, test::notification_text("d2", "channel.cheer", cheer_in_text)));
  ASSERT_TRUE(handle(manager, test::notification_text("d3", "channel.follow", follow_without_name)));
  ASSERT_TRUE(handle(manager, test::notification_text("d4", "channel.hype_train.begin", Json::object())));
  EXPECT_TRUE(app.sink->all().empty());
  EXPECT_EQ(out.starting("[TwitchEventSub]").size(), 1U);  // the manager's own "Configured" line
}

TEST_F(EventSubHandling, ARepeatedNotificationRunsTheGraphOnce) {
  auto manager = make_manager();
  const Json raid = {{"from_broadcaster_user_id", "1"},
                     {"from_broadcaster_user_login", "r"},
                     {"from_broadcaster_user_name", "R"},
                     {"to_broadcaster_user_id", "2"},
                     {"to_broadcaster_user_login", "m"},
                     {"to_broadcaster_user_name", "M"},
                     {"viewers", 3}};
  ASSERT_TRUE(handle(manager, test::notification_text("same", "channel.raid", raid)));
  ASSERT_TRUE(handle(manager, test::notification_text("same", "channel.raid", raid)));
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] New raid: R raided with 3 viewers"), 1U);

  // A keepalive with the same id does not count; 500 other notifications
  // later the id is forgotten.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(handle(manager, test::notification_text("other-" + std::to_string(i), "channel.raid", raid)));
  }
  ASSERT_TRUE(handle(manager, test::notification_text("same", "channel.raid", raid)));
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 502U);
}

TEST_F(EventSubHandling, FailedEmitsAreLoggedAndBothAreTried) {
  auto manager = make_manager();
  app.sink->refuse("window gone");
  const Json raid = {{"from_broadcaster_user_id", "1"},
                     {"from_broadcaster_user_login", "r"},
                     {"from_broadcaster_user_name", "R"},
                     {"to_broadcaster_user_id", "2"},
                     {"to_broadcaster_user_login", "m"},
                     {"to_broadcaster_user_name", "M"},
                     {"viewers", 3}};
  ASSERT_TRUE(handle(manager, test::notification_text("f1", "channel.raid", raid)));
  EXPECT_EQ(out.starting("[TwitchEventSub] "),
            (std::vector<std::string>{"[TwitchEventSub] Configured for official Twitch EventSub WebSocket",
                                      "[TwitchEventSub] New raid: R raided with 3 viewers",
                                      "[TwitchEventSub] Failed to emit raid event: window gone",
                                      "[TwitchEventSub] Failed to emit graph raid trigger: window gone"}));
}

// Whole notification messages as Twitch sends them, one example of ours per
// kind (and the variants a record reads differently), from the folder beside
// this test: each reads, and makes its display event and then its
// graph-trigger event.
TEST_F(EventSubHandling, RealNotificationsFanOut) {
  const std::filesystem::path folder = test::source_dir() / "tests/twitch/notifications";
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"channel.follow.v2.json", {"twitch_follower", "trigger_twitch_follower_graph"}},
      {"channel.subscribe.v1.json", {"twitch_subscribe", "trigger_twitch_subscribe_graph"}},
      {"channel.subscription.gift.v1.json", {"twitch_gift_sub", "trigger_twitch_gift_sub_graph"}},
      {"channel.subscription.gift.v1.anonymous.json", {"twitch_gift_sub", "trigger_twitch_gift_sub_graph"}},
      {"channel.cheer.v1.json", {"twitch_cheer", "trigger_twitch_cheer_graph"}},
      {"channel.raid.v1.json", {"twitch_raid", "trigger_twitch_raid_graph"}},
      {"channel.chat.message.v1.json", {"twitch_chat_message", "trigger_twitch_chat_graph"}},
      {"channel.chat.message.v1.cheer-reply.json", {"twitch_chat_message", "trigger_twitch_chat_graph"}},
      {"channel.ban.v1.json", {"twitch_ban", "trigger_twitch_ban_graph"}},
      {"channel.ban.v1.timeout.json", {"twitch_ban", "trigger_twitch_ban_graph"}},
      {"channel.unban.v1.json", {"twitch_unban", "trigger_twitch_unban_graph"}},
      {"stream.online.v1.json", {"twitch_stream_online", "trigger_twitch_stream_status_graph"}},
      {"stream.offline.v1.json", {"twitch_stream_offline", "trigger_twitch_stream_status_graph"}},
  };
  auto manager = make_manager();
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::size_t before = app.sink->all().size();
    auto handled = handle(manager, text.str());
    ASSERT_TRUE(handled.has_value()) << handled.error();
    const auto events = app.sink->all();
    ASSERT_EQ(events.size(), before + 2);
    const auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "an example without an expectation";
    EXPECT_EQ(events[before].name, it->second.first);
    EXPECT_EQ(events[before + 1].name, it->second.second);
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), expected.size());

  // Spot checks of what the examples carry into the graph triggers.
  const auto chats = app.sink->named("trigger_twitch_chat_graph");
  ASSERT_EQ(chats.size(), 2U);
  std::vector<Json> chat_payloads = {chats[0].json(), chats[1].json()};
  std::ranges::sort(chat_payloads, {}, [](const Json& p) { return p["bits"].get<int>(); });
  EXPECT_EQ(chat_payloads[0]["isCommand"], true);
  EXPECT_EQ(chat_payloads[0]["isVip"], true);
  EXPECT_EQ(chat_payloads[0]["isReply"], false);
  EXPECT_EQ(chat_payloads[1]["bits"], 50);
  EXPECT_EQ(chat_payloads[1]["isReply"], true);
  EXPECT_EQ(out.count("[TwitchEventSub] New raid: Friendly_Raider raided with 42 viewers"), 1U);
}

}  // namespace
}  // namespace lumisk
