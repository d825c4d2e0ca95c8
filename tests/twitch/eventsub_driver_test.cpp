// The EventSub commands in the headless driver, as the page calls them, in a
// private network namespace whose hosts file sends "eventsub.wss.twitch.tv"
// to a fake EventSub server on 127.0.0.2:443 and "api.twitch.tv" to a fake
// Helix on 127.0.0.1:443 (certificates from the test CA, trusted through
// SSL_CERT_FILE): the program dials the real names and nothing else.
#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>

#include "support/driver.h"
#include "support/fake_eventsub.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "twitch/eventsub_test_support.h"

namespace lumisk {
namespace {

using test::Driver;
using test::FakeEventSub;
using test::NetNamespace;

class EventSubDriver : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetNamespace::unavailable()) GTEST_SKIP() << *why;
    m_ns.emplace("127.0.0.1 localhost\n127.0.0.2 eventsub.wss.twitch.tv\n127.0.0.1 api.twitch.tv\n");
    std::ofstream(ca_file()) << m_ca.certificate_pem();
    m_ns->run_inside(
        [&] { m_helix = std::make_unique<test::FakeHelix>(m_ca, std::vector<std::string>{"sub-3"}, 443); });
  }
  void TearDown() override {
    if (!m_ns) return;
    m_ns->run_inside([&] {
      m_eventsub.reset();
      m_helix.reset();
    });
  }
  void serve_eventsub(std::vector<FakeEventSub::Script> scripts) {
    m_ns->run_inside([&] {
      m_eventsub = std::make_unique<FakeEventSub>(m_ca.server_context("eventsub.wss.twitch.tv"), std::move(scripts),
                                                  443, "127.0.0.2");
    });
  }
  std::filesystem::path ca_file() const { return m_tmp.path() / "ca.pem"; }
  test::DriverOptions options() const {
    test::DriverOptions o;
    o.launcher = m_ns->launcher();
    o.env["SSL_CERT_FILE"] = ca_file().string();
    o.env["SSL_CERT_DIR"] = std::nullopt;
    o.env["TWITCH_CLIENT_ID"] = "abc";
    o.env["TWITCH_CLIENT_SECRET"] = "shh";
    return o;
  }
  static Json credentials(std::string_view token) { return {{"accessToken", token}, {"userId", "U"}}; }

  test::TempDir m_tmp;
  test::TestCa m_ca;
  std::optional<NetNamespace> m_ns;
  std::unique_ptr<test::FakeHelix> m_helix;
  std::unique_ptr<FakeEventSub> m_eventsub;
};

TEST_F(EventSubDriver, StartSubscribesASecondStartIsSkippedAndStopDeletesInOrder) {
  serve_eventsub({[](FakeEventSub::Connection& c) {
    c.send_text(test::welcome_text("S1"));
    c.wait_closed();
  }});
  Driver driver(options());
  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("tok"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  EXPECT_TRUE(test::eventually([&] { return test::ok(driver.call("get_twitch_eventsub_status")) == Json(true); }));
  EXPECT_EQ(driver.events("twitch_eventsub_connected").size(), 1U);

  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("tok"))).is_null());
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Already connected"));
  EXPECT_EQ(driver.count_log("[TwitchEventSub] Creating EventSub manager with credentials..."), 1U);

  const auto posts = m_helix->requests("POST");
  ASSERT_EQ(posts.size(), 10U);
  EXPECT_EQ(posts[0].body,
            R"({"type":"channel.follow","version":"2","condition":{"broadcaster_user_id":"U","moderator_user_id":"U"},)"
            R"("transport":{"method":"websocket","session_id":"S1"}})");
  EXPECT_EQ(posts[0].headers[1], test::Header("Authorization", "Bearer tok"));
  EXPECT_EQ(posts[0].headers[2], test::Header("Client-Id", "abc"));
  EXPECT_EQ(m_eventsub->targets(), (std::vector<std::string>{"/ws"}));

  EXPECT_TRUE(test::ok(driver.call("stop_twitch_eventsub")).is_null());
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Cancellation signal sent"));
  const auto deletes = m_helix->requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    EXPECT_EQ(deletes[i].target, "/helix/eventsub/subscriptions?id=sub-" + std::to_string(i + 1));
    EXPECT_EQ(deletes[i].headers[1], test::Header("Authorization", "Bearer tok"));
    EXPECT_EQ(deletes[i].headers[2], test::Header("Client-Id", "abc"));
  }
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Cleaned up subscription: sub-1"));
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Failed to cleanup subscription sub-3: 404 Not Found"));
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Background task completed successfully"));
  EXPECT_TRUE(driver.events("twitch_eventsub_disconnected").empty());
  EXPECT_EQ(test::ok(driver.call("get_twitch_eventsub_status")), Json(false));

  EXPECT_TRUE(test::ok(driver.call("stop_twitch_eventsub")).is_null());
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] No EventSub manager to stop"));
  for (const auto& line : driver.log_lines()) EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
}

TEST_F(EventSubDriver, AStartWithAnotherTokenReplacesTheRunningSession) {
  serve_eventsub({[](FakeEventSub::Connection& c) {
                    c.send_text(test::welcome_text("S1"));
                    c.wait_closed();
                  },
                  [](FakeEventSub::Connection& c) {
                    c.send_text(test::welcome_text("S2"));
                    c.wait_closed();
                  }});
  Driver driver(options());
  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("stale"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  ASSERT_TRUE(test::eventually([&] { return test::ok(driver.call("get_twitch_eventsub_status")) == Json(true); }));

  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("fresh"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Stored subscription ID for stream.offline: sub-20"));
  EXPECT_EQ(driver.count_log("[TwitchEventSub] Already connected"), 0U);
  EXPECT_EQ(driver.count_log("[TwitchEventSub] Creating EventSub manager with credentials..."), 2U);
  // The replaced session is cancelled, not left to reconnect beside the new one.
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] WebSocket connection cancelled"));
  // Its end says nothing to the page, which would show a loss on the live session.
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] Background task completed successfully"));
  EXPECT_TRUE(driver.events("twitch_eventsub_disconnected").empty());
  const auto posts = m_helix->requests("POST");
  ASSERT_EQ(posts.size(), 20U);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i].headers[1], test::Header("Authorization", i < 10 ? "Bearer stale" : "Bearer fresh")) << i;
  }
  EXPECT_TRUE(test::eventually([&] { return test::ok(driver.call("get_twitch_eventsub_status")) == Json(true); }));
  EXPECT_EQ(m_eventsub->connections(), 2U);

  EXPECT_TRUE(test::ok(driver.call("stop_twitch_eventsub")).is_null());
  const auto deletes = m_helix->requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  EXPECT_EQ(deletes[0].target, "/helix/eventsub/subscriptions?id=sub-11");
  EXPECT_EQ(deletes[0].headers[1], test::Header("Authorization", "Bearer fresh"));
}

TEST_F(EventSubDriver, AManagerReplacedDuringItsBackoffNeverConnectsAgain) {
  // Nothing answers for eventsub.wss.twitch.tv: the first manager backs off.
  Driver driver(options());
  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("tok"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Waiting 2 seconds before retry..."));
  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("tok"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Connection cancelled during backoff"));
  EXPECT_TRUE(test::ok(driver.call("stop_twitch_eventsub")).is_null());
  // Both tasks end as cancelled; a task left running would only give up
  // after its fifth attempt, logging its failure instead.
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Background task completed successfully", 2));
}

TEST_F(EventSubDriver, AReconnectGoesOnlyToTheEventSubHost) {
  auto new_delivered = std::make_shared<std::atomic<bool>>(false);
  serve_eventsub({[new_delivered](FakeEventSub::Connection& c) {
                    c.send_text(test::welcome_text("S1"));
                    // Helix's host, which answers on 443 as well.
                    c.send_text(test::reconnect_text("S1", "wss://api.twitch.tv/ws"));
                    // As Twitch writes it: no path, the name in any case.
                    c.send_text(test::reconnect_text("S1", "wss://EventSub.WSS.Twitch.tv?reconnect_id=r1"));
                    test::eventually([&] { return new_delivered->load(); });
                    c.wait_closed();
                  },
                  [new_delivered](FakeEventSub::Connection& c) {
                    c.send_text(test::welcome_text("S2"));
                    c.send_text(test::notification_text("raid-1", "channel.raid",
                                                        {{"from_broadcaster_user_id", "1"},
                                                         {"from_broadcaster_user_login", "raider"},
                                                         {"from_broadcaster_user_name", "Raider"},
                                                         {"to_broadcaster_user_id", "2"},
                                                         {"to_broadcaster_user_login", "me"},
                                                         {"to_broadcaster_user_name", "Me"},
                                                         {"viewers", 12}}));
                    *new_delivered = true;
                    c.wait_closed();
                  }});
  Driver driver(options());
  EXPECT_TRUE(test::ok(driver.call("start_twitch_eventsub", credentials("tok"))).is_null());
  ASSERT_TRUE(driver.wait_log("[TwitchEventSub] Reconnected, session_id: S2; the subscriptions carried over"));
  ASSERT_EQ(driver.wait_events("trigger_twitch_raid_graph", 1).size(), 1U);
  EXPECT_EQ(driver.count_log("[TwitchEventSub] Refused the reconnect URL wss://api.twitch.tv/ws: its host is not "
                             "eventsub.wss.twitch.tv; the session goes on"),
            1U);
  EXPECT_EQ(driver.count_log("[TwitchEventSub] Reconnecting to wss://EventSub.WSS.Twitch.tv"), 1U);
  ASSERT_TRUE(test::eventually([&] { return m_eventsub->ended() == 1; }));
  EXPECT_EQ(m_eventsub->targets(), (std::vector<std::string>{"/ws", "/?reconnect_id=r1"}));
  EXPECT_TRUE(m_helix->requests("GET").empty());
  EXPECT_EQ(m_helix->requests("POST").size(), 10U);
  EXPECT_TRUE(m_helix->requests("DELETE").empty());
  EXPECT_EQ(test::ok(driver.call("get_twitch_eventsub_status")), Json(true));
  EXPECT_TRUE(driver.events("twitch_eventsub_disconnected").empty());

  EXPECT_TRUE(test::ok(driver.call("stop_twitch_eventsub")).is_null());
  EXPECT_TRUE(driver.wait_log("[TwitchEventSub] EventSub manager stopped"));
  EXPECT_EQ(m_helix->requests("DELETE").size(), 10U);
  EXPECT_TRUE(test::eventually([&] { return m_eventsub->ended() == 2; }));
  // Both connections are gone with nothing left behind (a sanitizer build fails the exit otherwise).
  EXPECT_EQ(driver.finish(), 0) << driver.output().err;
}

}  // namespace
}  // namespace lumisk
