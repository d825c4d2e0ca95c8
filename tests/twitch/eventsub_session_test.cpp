// The EventSub session task against a fake EventSub WebSocket server and a
// fake Helix, both over TLS on loopback: reconnection after a close, the
// back-off and the give-up, the end of a silent session, stopping with the
// deletion of every subscription, pings, a Helix request that hangs, and a
// cancelled manager that must never connect again.
#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include "support/fake_eventsub.h"
#include "support/recording_sink.h"
#include "twitch/eventsub/eventsub_manager.h"
#include "twitch/eventsub_test_support.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeEventSub;

const std::string kRaid = test::notification_text("raid-1", "channel.raid",
                                                  {{"from_broadcaster_user_id", "1"},
                                                   {"from_broadcaster_user_login", "raider"},
                                                   {"from_broadcaster_user_name", "Raider"},
                                                   {"to_broadcaster_user_id", "2"},
                                                   {"to_broadcaster_user_login", "me"},
                                                   {"to_broadcaster_user_name", "Me"},
                                                   {"viewers", 12}});

class EventSubSession : public testing::Test {
 protected:
  EventSubSession() : helix(ca, {"sub-3"}) {}

  TwitchEventSubManager make_manager(std::string websocket_url, std::shared_ptr<EventSubTimer> timer,
                                     std::chrono::milliseconds helix_timeout = kHelixTimeout) {
    EventSubSettings settings;
    settings.websocket_url = std::move(websocket_url);
    settings.helix_url = helix.url();
    settings.tls.trust_anchor_pem = ca.certificate_pem();
    settings.timer = std::move(timer);
    settings.helix_timeout = helix_timeout;
    TwitchEventSubManager manager(app.app, app.app.runtime().executor(), "abc", settings);
    manager.set_credentials("tok", "U");
    return manager;
  }
  std::shared_ptr<boost::asio::ssl::context> server_tls() const { return ca.server_context("127.0.0.1"); }
  std::string closed_url() const { return "wss://127.0.0.1:" + std::to_string(test::closed_port()) + "/ws"; }
  void stop(TwitchEventSubManager& manager) { test::run_sync(app.app, manager.stop()); }

  test::StdoutCapture out;
  test::TestCa ca;
  test::FakeHelix helix;
  test::TestApp app;
  std::shared_ptr<test::ScriptedTimer> timer = std::make_shared<test::ScriptedTimer>();
};

TEST_F(EventSubSession, AServerCloseEndsTheSessionAndANewOneSubscribesAgain) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1"));
                                       c.close();
                                     },
                                     [](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S2"));
                                       c.wait_closed();
                                     }});
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Session welcome received, session_id: S2"));
  ASSERT_TRUE(eventually([&] { return manager.subscription_ids().size() == 20; }));

  const long closed = out.index_of("[TwitchEventSub] WebSocket connection closed");
  ASSERT_GE(closed, 0);
  long at = closed;
  for (const auto* line : {"[TwitchEventSub] Emitted disconnection event", "[TwitchEventSub] Connection successful",
                           "[TwitchEventSub] Connection lost, attempting to reconnect...",
                           "[TwitchEventSub] Waiting 2 seconds before retry..."}) {
    const long next = out.index_of(line, at);
    EXPECT_EQ(next, at + 1) << line;
    at = next;
  }
  EXPECT_EQ(timer->durations(EventSubWait::Pause), (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(timer->durations(EventSubWait::Backoff), (std::vector<std::chrono::milliseconds>{2000ms}));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/ws", "/ws"}));
  EXPECT_EQ(app.sink->named("twitch_eventsub_connected").size(), 2U);
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 1U);
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));

  stop(manager);
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 20U);
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    EXPECT_EQ(deletes[i].target, "/helix/eventsub/subscriptions?id=sub-" + std::to_string(i + 1));
  }
  EXPECT_TRUE(eventually([&] { return app.sink->named("twitch_eventsub_disconnected").size() == 2; }));
}

TEST_F(EventSubSession, StoppingAnOpenSessionDeletesEverySubscriptionInOrder) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        c.wait_closed();
                      }});
  auto manager = make_manager(server.url(), timer);
  EXPECT_FALSE(manager.is_connected());
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));

  stop(manager);
  EXPECT_EQ(out.count("[TwitchEventSub] Cancellation signal sent"), 1U);
  EXPECT_FALSE(manager.is_connected());
  EXPECT_FALSE(manager.session_id().has_value());
  EXPECT_TRUE(manager.subscription_ids().empty());
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const std::string id = "sub-" + std::to_string(i + 1);
    EXPECT_EQ(deletes[i].target, "/helix/eventsub/subscriptions?id=" + id);
    EXPECT_EQ(deletes[i].body, "");
    ASSERT_EQ(deletes[i].headers.size(), 3U);
    EXPECT_EQ(deletes[i].headers[1], test::Header("Authorization", "Bearer tok"));
    EXPECT_EQ(deletes[i].headers[2], test::Header("Client-Id", "abc"));
  }
  EXPECT_EQ(out.count("[TwitchEventSub] Cleaned up subscription: sub-1"), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to cleanup subscription sub-3: 404 Not Found"), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] EventSub manager stopped"), 1U);

  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Background task completed successfully"));
  const long cancelled = out.index_of("[TwitchEventSub] WebSocket connection cancelled");
  ASSERT_GE(cancelled, 0);
  EXPECT_GT(out.index_of("[TwitchEventSub] Connection cancelled during retry loop", cancelled), cancelled);
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 1U);
  EXPECT_EQ(server.connections(), 1U);
}

TEST_F(EventSubSession, AnUnreachableEndpointIsTriedFiveTimesWithDoublingPauses) {
  auto manager = make_manager(closed_url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Max retries reached, giving up"));
  ASSERT_TRUE(
      eventually([&] { return !out.starting("[TwitchEventSub] Background task failed to connect: ").empty(); }));
  const auto attempts = out.starting("[TwitchEventSub] Connection attempt ");
  ASSERT_EQ(attempts.size(), 5U);
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_TRUE(attempts[i].starts_with("[TwitchEventSub] Connection attempt " + std::to_string(i + 1) + " failed: "))
        << attempts[i];
  }
  EXPECT_EQ(out.starting("[TwitchEventSub] Waiting "),
            (std::vector<std::string>{"[TwitchEventSub] Waiting 2 seconds before retry...",
                                      "[TwitchEventSub] Waiting 4 seconds before retry...",
                                      "[TwitchEventSub] Waiting 8 seconds before retry...",
                                      "[TwitchEventSub] Waiting 16 seconds before retry..."}));
  EXPECT_TRUE(app.sink->all().empty());
  EXPECT_FALSE(manager.is_connected());
}

TEST_F(EventSubSession, GivingUpTakesAboutThirtySecondsOfRealTime) {
  auto manager = make_manager(closed_url(), steady_eventsub_timer());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(eventually([&] { return out.count("[TwitchEventSub] Max retries reached, giving up") == 1; }, 120s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(out.starting("[TwitchEventSub] Connection attempt ").size(), 5U);
}

TEST_F(EventSubSession, ASilentSessionEndsAfterItsKeepalivePlusGrace) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1", 30));
                                       c.wait_closed();
                                     },
                                     [](FakeEventSub::Connection& c) { c.wait_closed(); }});
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  ASSERT_TRUE(eventually([&] {
    const auto silences = timer->durations(EventSubWait::Silence);
    return timer->waiting(EventSubWait::Silence) == 1 && !silences.empty() && silences.back() == 35s;
  }));
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 0U);

  timer->run_out(EventSubWait::Silence);
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] No message received within 35 seconds, ending the session"));
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Waiting 2 seconds before retry..."));
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_disconnected", 1).size(), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Emitted disconnection event"), 1U);

  // The next session says nothing: before a welcome the limit is 10 s + 5 s.
  ASSERT_TRUE(eventually([&] { return server.connections() == 2 && timer->waiting(EventSubWait::Silence) == 1; }));
  EXPECT_EQ(timer->durations(EventSubWait::Silence).back(), 15s);
  timer->run_out(EventSubWait::Silence);
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] No message received within 15 seconds, ending the session"));
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_disconnected", 2).size(), 2U);
  stop(manager);
}

TEST_F(EventSubSession, APingIsAnsweredOnceWithItsPayload) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_ping("are you there");
                        c.send_text(kRaid);
                        c.wait_closed();
                      }});
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  ASSERT_TRUE(eventually([&] { return !server.pongs().empty(); }));
  test::quiet_period(300ms);
  EXPECT_EQ(server.pongs(), (std::vector<std::string>{"are you there"}));
  EXPECT_EQ(out.starting("[TwitchEventSub] Error").size(), 0U);
  stop(manager);
}

TEST_F(EventSubSession, AHelixRequestThatHangsFailsAtItsLimitAndTheSessionGoesOn) {
  // The fake answers one request at a time, so the next subscription waits
  // behind the held one: 1.5 s past the client's 3 s limit leaves a slow
  // client room on both sides.
  helix.hold_first_post(4500ms);
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        c.send_text("not EventSub");
                        c.send_text(kRaid);
                        c.wait_closed();
                      }});
  auto manager = make_manager(server.url(), timer, 3s);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  const auto failed = out.starting("[TwitchEventSub] Failed to subscribe to followers: ");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(manager.subscription_ids().size(), 9U);
  EXPECT_EQ(out.starting("[TwitchEventSub] Error handling message: ").size(), 1U);
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 1U);
  // Nine live subscriptions: the session is connected and goes on.
  EXPECT_TRUE(manager.is_connected());
  EXPECT_TRUE(out.starting("[TwitchEventSub] No subscription was created").empty());
  EXPECT_TRUE(app.sink->named(kTokenRefreshNeededEvent).empty());
  stop(manager);
}

TEST_F(EventSubSession, ASessionWhoseSubscriptionsAreAllRefusedEndsAndASecondSuchSessionStopsTheTask) {
  struct Row {
    int status;
    const char* reason;
    const char* message;
    std::size_t refresh_requests;  // a refused token asks for a new one, once
  };
  for (const Row& row : {Row{401, "Unauthorized", "Invalid OAuth token", 1},
                         Row{403, "Forbidden", "subscription missing proper authorization", 0}}) {
    SCOPED_TRACE(row.status);
    // Each row reads only its own lines.
    test::StdoutCapture row_out;
    test::FakeHelix refusing(ca);
    refusing.refuse_posts(
        row.status, row.reason,
        fmt::format(R"({{"error":"{}","status":{},"message":"{}"}})", row.reason, row.status, row.message));
    test::TestApp local;
    auto sessions = std::make_shared<std::atomic<int>>(0);
    FakeEventSub server(server_tls(), {[sessions](FakeEventSub::Connection& c) {
                          c.send_text(test::welcome_text("S" + std::to_string(++*sessions)));
                          c.wait_closed();
                        }});
    EventSubSettings settings;
    settings.websocket_url = server.url();
    settings.helix_url = refusing.url();
    settings.tls.trust_anchor_pem = ca.certificate_pem();
    settings.timer = std::make_shared<test::ScriptedTimer>();
    TwitchEventSubManager manager(local.app, local.app.runtime().executor(), "abc", settings);
    manager.set_credentials("tok", "U");
    ASSERT_TRUE(manager.start().has_value());
    ASSERT_TRUE(
        row_out.wait_line("[TwitchEventSub] Background task failed to connect: Twitch refused every "
                          "subscription of two sessions in a row"));
    EXPECT_EQ(row_out.count("[TwitchEventSub] Twitch refused the subscriptions of two sessions in a row, giving up"),
              1U);
    const std::string why = fmt::format("{} {}: {}", row.status, row.reason, row.message);
    EXPECT_EQ(row_out.starting("[TwitchEventSub] No subscription was created for session "),
              (std::vector<std::string>{
                  "[TwitchEventSub] No subscription was created for session S1: " + why + "; ending the session",
                  "[TwitchEventSub] No subscription was created for session S2: " + why + "; ending the session"}));
    EXPECT_EQ(refusing.requests("POST").size(), 20U);
    const auto asked = local.sink->named(kTokenRefreshNeededEvent);
    ASSERT_EQ(asked.size(), row.refresh_requests);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].json(), (Json{{"message", why}, {"status", row.status}}));
    }
    EXPECT_EQ(local.sink->wait_for("twitch_eventsub_disconnected", 2).size(), 2U);
    EXPECT_FALSE(manager.is_connected());
    test::quiet_period(300ms);
    EXPECT_EQ(server.connections(), 2U);
    EXPECT_EQ(refusing.requests("POST").size(), 20U);
    stop(manager);
    EXPECT_TRUE(refusing.requests("DELETE").empty());
    row_out.sync();
  }
}

TEST_F(EventSubSession, ACancelledManagerInItsBackoffNeverConnectsAgain) {
  timer->hold_backoff();
  auto manager = make_manager(closed_url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(eventually([&] { return timer->waiting(EventSubWait::Backoff) == 1; }));
  manager.cancel_session();
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Connection cancelled during backoff"));
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Background task completed successfully"));
  test::quiet_period(300ms);
  EXPECT_EQ(out.starting("[TwitchEventSub] Connecting to EventSub WebSocket: ").size(), 1U);
}

}  // namespace
}  // namespace lumisk
