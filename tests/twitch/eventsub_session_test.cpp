// The EventSub session task against a fake EventSub WebSocket server and a
// fake Helix, both over TLS on loopback: reconnection after a close, the
// back-off and the give-up, the end of a silent session, stopping with the
// deletion of every subscription, pings, a Helix request that hangs, a
// cancelled manager that must never connect again, and Twitch's reconnect
// message: the move to the new connection, the addresses refused, a new
// connection that fails, an old one that closes first, and a stop midway.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <thread>

#include "support/accept_within.h"
#include "support/fake_eventsub.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "twitch/eventsub/eventsub_manager.h"
#include "twitch/eventsub_test_support.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeEventSub;

// The tests that send this wait for the line "New raid: Raider raided with 12 viewers", which
// shows from_broadcaster_user_name and viewers, so a change to either value breaks those waits.
// Frames of one connection arrive in order, so the line also marks that what the script sent
// before it has been read.
const std::string kRaid = test::notification_text("raid-1", "channel.raid",
                                                  {{"from_broadcaster_user_id", "1"},
                                                   {"from_broadcaster_user_login", "raider"},
                                                   {"from_broadcaster_user_name", "Raider"},
                                                   {"to_broadcaster_user_id", "2"},
                                                   {"to_broadcaster_user_login", "me"},
                                                   {"to_broadcaster_user_name", "Me"},
                                                   {"viewers", 12}});

// The message id follow-1 is fixed on purpose: the reconnect test sends this same text on the old
// and on the new connection and expects one trigger_twitch_follower_graph. With an id made afresh
// for each send the second copy would count as a new follower.
const std::string kFollow = test::notification_text("follow-1", "channel.follow",
                                                    {{"user_id", "9"},
                                                     {"user_login", "fan"},
                                                     {"user_name", "Fan"},
                                                     {"broadcaster_user_id", "2"},
                                                     {"broadcaster_user_login", "me"},
                                                     {"broadcaster_user_name", "Me"},
                                                     {"followed_at", "2023-07-15T18:16:11.17106713Z"}});

// A frame with no effect but its own log line, "Keepalive received". The stop test sends it on a
// new connection to learn that the client has begun to read there.
const std::string kKeepalive = R"({"metadata":{"message_id":"keepalive-1","message_type":"session_keepalive",)"
                               R"("message_timestamp":"2023-07-19T10:11:12.123Z"},"payload":{}})";

using Step = FakeEventSub::Step;

// A silence wait is what is left of `limit` since the connection's last
// frame: the work between that frame and the wait (a subscription round on
// loopback) takes a little of it.
bool counted_from_the_last_frame(std::chrono::milliseconds wait, std::chrono::seconds limit) {
  // The upper bound is inclusive and the lower one is not: for a limit of 35 s, waits above 32 s
  // and up to 35 s pass. The 3 s must stay smaller than the gap between the limits being told
  // apart, such as 15 s before a welcome and 35 s after one with a keepalive of 30 s.
  return wait <= limit && wait > limit - 3s;
}

// On a clock that stands still, the wait before a try is the delay its
// "next try in N ms" line names, to the millisecond, and that delay lies
// within [lowest, highest].
testing::AssertionResult waits_as_planned(std::chrono::milliseconds wait, const std::string& line,
                                          std::chrono::milliseconds lowest, std::chrono::milliseconds highest) {
  // The search runs from the end, so an error text earlier in the line that held the same words
  // would not be taken for the delay.
  const auto at = line.rfind("next try in ");
  if (at == std::string::npos) return testing::AssertionFailure() << "no planned delay in: " << line;
  // 12 is the length of "next try in ", and stoll stops at the first character that is no digit:
  // "next try in 875 ms" gives 875. Rewording the log line means changing both the searched text
  // and this number.
  const std::chrono::milliseconds planned{std::stoll(line.substr(at + 12))};
  // The plan is held against its range before the wait is held against the plan, so a failure
  // tells a delay that was computed wrongly from a right one that was not waited out.
  if (planned < lowest || planned > highest) {
    return testing::AssertionFailure() << "planned " << planned.count() << " ms, not within [" << lowest.count() << ", "
                                       << highest.count() << "] ms: " << line;
  }
  // Exact equality holds only if the timer was told to stand still before the manager started. On
  // a moving clock the time between planning and waiting would make the wait a little shorter than
  // the line says.
  if (wait != planned) {
    return testing::AssertionFailure() << "waited " << wait.count() << " ms for a try planned in " << planned.count()
                                       << " ms";
  }
  return testing::AssertionSuccess();
}

// Holds what a session needs around it: a CA, a fake Helix, an app with a recording sink, a
// scripted timer and the captured log. Tests declare their FakeEventSub first and the manager
// after it, so the manager is destroyed first and the fixture's members outlive both. The
// parameterised tests make a capture and an app of their own, and mostly a Helix and a timer too,
// and hand them to make_manager_on.
class EventSubSession : public testing::Test {
 protected:
  // The fake answers 404 to the deletion of the ids listed here, so a stop of a first session
  // meets one failure among its ten deletions. The Helix objects made inside the tests are given
  // no such list.
  EventSubSession() : helix(ca, {"sub-3"}) {}

  TwitchEventSubManager make_manager(std::string websocket_url, std::shared_ptr<EventSubTimer> timer,
                                     std::chrono::milliseconds helix_timeout = kHelixTimeout) {
    return make_manager_on(app, helix, std::move(websocket_url), std::move(timer), helix_timeout);
  }
  // On an app and a Helix of the caller's own.
  TwitchEventSubManager make_manager_on(test::TestApp& on, const test::FakeHelix& via, std::string websocket_url,
                                        std::shared_ptr<EventSubTimer> timer,
                                        std::chrono::milliseconds helix_timeout = kHelixTimeout) {
    // Each address and limit of the manager is set here, so a test talks to loopback servers only.
    // The values "abc", "tok" and "U" are fixed because the stop test compares the Client-Id and
    // Authorization headers with them.
    EventSubSettings settings;
    settings.websocket_url = std::move(websocket_url);
    settings.helix_url = via.url();
    // The fake servers use certificates of the fixture's own CA, which no system store knows.
    // Without this anchor each wss and https handshake would fail and the tests would see nothing
    // but connection errors.
    settings.tls.trust_anchor_pem = ca.certificate_pem();
    settings.timer = std::move(timer);
    settings.helix_timeout = helix_timeout;
    TwitchEventSubManager manager(on.app, on.app.runtime().executor(), "abc", settings);
    // Credentials are in place before the manager is handed out, so a test can call start() at
    // once. Nothing runs until then, which leaves a test time to fill in addresses that its server
    // scripts read.
    manager.set_credentials("tok", "U");
    return manager;
  }
  std::shared_ptr<boost::asio::ssl::context> server_tls() const { return ca.server_context("127.0.0.1"); }
  // An address on which nothing listens, so a try fails at the TCP connect, before TLS or the
  // WebSocket upgrade. The path and scheme are those of a valid endpoint, so the address itself is
  // not what gets refused.
  std::string closed_url() const { return "wss://127.0.0.1:" + std::to_string(test::closed_port()) + "/ws"; }
  // Returns only when the stop has run to its end, so the DELETE requests can be read right
  // afterwards without waiting. The background task's last log line is not covered by this: tests
  // that need it wait for it separately.
  void stop(TwitchEventSubManager& manager) { test::run_sync(app.app, manager.stop()); }

  // The order of these members matters. The capture comes first, so it is there before anything
  // can log and goes last; the CA comes before the Helix, whose constructor takes it. Members are
  // destroyed in reverse, the timer first.
  test::StdoutCapture out;
  test::TestCa ca;
  test::FakeHelix helix;
  test::TestApp app;
  // Records the length of each wait under its kind (Pause, Backoff, Silence, Resubscribe,
  // SuccessorWelcome) and lets pauses and back-offs pass without spending that time: 200
  // reconnects of 3 s each fit into a test limited to 120 s. Shared, because the manager's
  // settings hold it too.
  std::shared_ptr<test::ScriptedTimer> timer = std::make_shared<test::ScriptedTimer>();
};

// Script n serves connection n, so the first connection is closed after its welcome and the second
// stays open. Each session makes ten subscriptions and the fake numbers them on: sub-1 to sub-10
// belong to S1, sub-11 to sub-20 to S2, which is why sub-20 marks the end of the second round.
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
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-20"));

  const long closed = out.index_of("[TwitchEventSub] WebSocket connection closed");
  // index_of gives a negative number when the line is missing. Stopping here keeps the loop below
  // from starting its count at a place that does not exist.
  ASSERT_GE(closed, 0);
  long at = closed;
  for (const auto* line : {"[TwitchEventSub] Emitted disconnection event", "[TwitchEventSub] Connection successful",
                           "[TwitchEventSub] Connection lost, attempting to reconnect...",
                           "[TwitchEventSub] Waiting 2 seconds before retry..."}) {
    // The search starts at the previous line, and the result must be exactly one further: with the
    // close at 40, the four lines must stand at 41, 42, 43 and 44. A line logged in between fails
    // the test just as a missing one does.
    const long next = out.index_of(line, at);
    EXPECT_EQ(next, at + 1) << line;
    at = next;
  }
  // One loss costs one pause of 1 s and then the first back-off of 2 s. A longer second value
  // would mean that the back-off had not started afresh after a connection that worked.
  EXPECT_EQ(timer->durations(EventSubWait::Pause), (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(timer->durations(EventSubWait::Backoff), (std::vector<std::chrono::milliseconds>{2000ms}));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/ws", "/ws"}));
  // The new session is told connected once its round ends, a moment after
  // the round's last subscription is stored.
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_connected", 2).size(), 2U);
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 1U);
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));

  // The lost session's subscriptions ended with it: only the live one's
  // are deleted.
  stop(manager);
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    // The index is shifted by 11 because ids start at 1 and the lost session used up ten: the
    // first deletion is sub-11, the tenth sub-20.
    EXPECT_EQ(deletes[i].target, "/helix/eventsub/subscriptions?id=sub-" + std::to_string(i + 11));
  }
  // The stop's own end is no loss to tell.
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Background task completed successfully"));
  // Counted again only after the task's last line, since an event sent on the way out could still
  // be missing right after the stop returned.
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 1U);
}

// The order of the deletions is that of the creations, sub-1 to sub-10, and the third is answered
// 404. That all ten requests are still seen proves that one failed deletion does not end the
// clean-up.
TEST_F(EventSubSession, StoppingAnOpenSessionDeletesEverySubscriptionInOrder) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        c.wait_closed();
                      }});
  auto manager = make_manager(server.url(), timer);
  EXPECT_FALSE(manager.is_connected());
  ASSERT_TRUE(manager.start().has_value());
  // stream.offline is the last subscription of a round, so its stored id shows that all ten exist.
  // A stop before that would find fewer ids to delete and the count of ten below would not hold.
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));

  stop(manager);
  // From here to the empty subscription list, the manager's own view is checked right after the
  // stop: no connection, no session id and no ids left, including that of sub-3, whose deletion
  // failed.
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
    // The count of three guards the two index accesses that follow. It also fails if a deletion
    // ever carries a further header.
    ASSERT_EQ(deletes[i].headers.size(), 3U);
    EXPECT_EQ(deletes[i].headers[1], test::Header("Authorization", "Bearer tok"));
    EXPECT_EQ(deletes[i].headers[2], test::Header("Client-Id", "abc"));
  }
  EXPECT_EQ(out.count("[TwitchEventSub] Cleaned up subscription: sub-1"), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Failed to cleanup subscription sub-3: 404 Not Found"), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] EventSub manager stopped"), 1U);

  // The task ends by itself after the cancel signal, so its last line may come after stop() has
  // returned. The cancelled lines are looked up only once it is there, the second one searched
  // from the first to prove their order.
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Background task completed successfully"));
  const long cancelled = out.index_of("[TwitchEventSub] WebSocket connection cancelled");
  ASSERT_GE(cancelled, 0);
  EXPECT_GT(out.index_of("[TwitchEventSub] Connection cancelled during retry loop", cancelled), cancelled);
  // A stopped task says nothing: a replacing manager's word must be the last.
  EXPECT_TRUE(app.sink->named("twitch_eventsub_disconnected").empty());
  EXPECT_EQ(server.connections(), 1U);
}

// Five tries have four pauses between them, 2, 4, 8 and 16 s, and none after the fifth: the task
// gives up at once instead of waiting 32 s for nothing.
TEST_F(EventSubSession, AnUnreachableEndpointIsTriedFiveTimesWithDoublingPauses) {
  auto manager = make_manager(closed_url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Max retries reached, giving up"));
  // The give-up line comes before the task's own failure line. Waiting for both makes sure the
  // task is over before its attempts are counted.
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
  // No session was open; the page hears only that nobody tries any more.
  const auto told = app.sink->wait_for("twitch_eventsub_disconnected", 1);
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].json()["stopped"], true);
  EXPECT_EQ(told[0].json()["cause"], "unreachable");
  // 8 is the length of "failed: ", so what remains is the error text of the fifth attempt. The
  // event has to carry that very text, not one of an earlier attempt or a general one.
  EXPECT_EQ(told[0].json()["reason"], attempts.back().substr(attempts.back().find("failed: ") + 8));
  // With no session ever open there is neither a connected event nor a plain disconnected one, so
  // the stop notice is the only event the sink holds.
  EXPECT_EQ(app.sink->all().size(), 1U);
  EXPECT_FALSE(manager.is_connected());
}

// Runs on the real timer to show that the planned pauses are truly waited: 2 + 4 + 8 + 16 = 30 s
// is the least the five tries can take. The upper limit of 120 s is only there to end a run that
// hangs.
TEST_F(EventSubSession, GivingUpTakesAboutThirtySecondsOfRealTime) {
  auto manager = make_manager(closed_url(), steady_eventsub_timer());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(eventually([&] { return out.count("[TwitchEventSub] Max retries reached, giving up") == 1; }, 120s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(out.starting("[TwitchEventSub] Connection attempt ").size(), 5U);
}

// The welcome announces 30 s, to which the client adds 5 s of grace, so the first limit is 35 s.
// That differs from the 15 s in force before a welcome, so the test can tell which of the two the
// client applied.
TEST_F(EventSubSession, ASilentSessionEndsAfterItsKeepalivePlusGrace) {
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1", 30));
                                       c.wait_closed();
                                     },
                                     [](FakeEventSub::Connection& c) { c.wait_closed(); }});
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  // A silence wait of 15 s was already recorded while the client awaited the welcome. The
  // condition therefore asks for a wait that is pending and whose length fits 35 s; running out
  // the earlier one would end the session with the wrong line.
  ASSERT_TRUE(eventually([&] {
    const auto silences = timer->durations(EventSubWait::Silence);
    return timer->waiting(EventSubWait::Silence) == 1 && !silences.empty() &&
           counted_from_the_last_frame(silences.back(), 35s);
  }));
  EXPECT_EQ(app.sink->named("twitch_eventsub_disconnected").size(), 0U);

  timer->run_out(EventSubWait::Silence);
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] No message received within 35 seconds, ending the session"));
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Waiting 2 seconds before retry..."));
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_disconnected", 1).size(), 1U);
  EXPECT_EQ(out.count("[TwitchEventSub] Emitted disconnection event"), 1U);

  // The next session says nothing: before a welcome the limit is 10 s + 5 s.
  ASSERT_TRUE(eventually([&] { return server.connections() == 2 && timer->waiting(EventSubWait::Silence) == 1; }));
  EXPECT_TRUE(counted_from_the_last_frame(timer->durations(EventSubWait::Silence).back(), 15s));
  timer->run_out(EventSubWait::Silence);
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] No message received within 15 seconds, ending the session"));
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_disconnected", 2).size(), 2U);
  stop(manager);
}

// No welcome is sent, so the ping and the raid are handled on a connection that has no session id
// yet. The raid's line shows that the client has read past the ping.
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
  // The first pong is already there; the quiet time is for a second one. Comparing the whole list
  // then checks the payload and the single answer together.
  test::quiet_period(300ms);
  EXPECT_EQ(server.pongs(), (std::vector<std::string>{"are you there"}));
  EXPECT_EQ(out.starting("[TwitchEventSub] Error").size(), 0U);
  stop(manager);
}

TEST_F(EventSubSession, AHelixRequestThatHangsFailsAtItsLimitAndIsTriedAgain) {
  // 1.5 s past the client's 3 s limit leaves a slow client room on both
  // sides; the next try comes on a connection of its own.
  helix.hold_first_post(4500ms);
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        // Text that is no JSON costs one "Error handling message" line and nothing
                        // more: the raid sent after it is still handled on the same connection.
                        c.send_text("not EventSub");
                        c.send_text(kRaid);
                        c.wait_closed();
                      }});
  // Must come before the manager starts. It makes the recorded wait equal the delay in the log
  // line to the millisecond, which waits_as_planned relies on.
  timer->stand_still();
  auto manager = make_manager(server.url(), timer, 3s);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  ASSERT_TRUE(eventually([&] { return manager.subscription_ids().size() == 10; }));
  // One line for the try that got no answer; no subscription counts as refused.
  const auto held = out.starting("[TwitchEventSub] 10 subscriptions not created yet (Twitch could not answer: ");
  ASSERT_EQ(held.size(), 1U);
  EXPECT_NE(held[0].find("3000 ms"), std::string::npos) << held[0];
  EXPECT_TRUE(out.starting("[TwitchEventSub] Failed to subscribe to ").empty());
  // One request got no answer in time and ended its round, then the next round made all ten: 1 +
  // 10 = 11. A round that went on after the time-out would have sent up to nine more.
  EXPECT_EQ(helix.requests("POST").size(), 11U);
  const auto retries = timer->durations(EventSubWait::Resubscribe);
  ASSERT_EQ(retries.size(), 1U);
  // The first delay is 1 s, shortened by up to a fifth, hence 800 to 1000 ms.
  EXPECT_TRUE(waits_as_planned(retries[0], held[0], 800ms, 1000ms));
  EXPECT_EQ(out.starting("[TwitchEventSub] Error handling message: ").size(), 1U);
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 1U);
  // The session counts as connected once its round ends, a moment after the
  // round's last subscription is stored.
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));
  EXPECT_TRUE(out.starting("[TwitchEventSub] No subscription was created").empty());
  EXPECT_TRUE(app.sink->named(kTokenRefreshNeededEvent).empty());
  stop(manager);
}

struct RefusedRow {
  // Becomes part of the test's name through RowName. GoogleTest wants such names unique and
  // without spaces or punctuation, which is why "Bad Request" is written as one word here and
  // stands in full in reason.
  const char* name;
  int status;
  const char* reason;
  const char* message;
  std::size_t refresh_requests;  // a refused token asks for a new one, once
};

class EventSubSessionRefused : public EventSubSession, public testing::WithParamInterface<RefusedRow> {};

// A session whose ten subscriptions are all refused is of no use, so the client ends it itself. It
// tries one more session, and a second such end stops the task, since a refusal is an answer that
// trying again would not change.
TEST_P(EventSubSessionRefused, ASessionWhoseSubscriptionsAreAllRefusedEndsAndASecondSuchSessionStopsTheTask) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.status);
  // Each row reads only its own lines.
  test::StdoutCapture row_out;
  test::FakeHelix refusing(ca);
  refusing.refuse_posts(
      row.status, row.reason,
      fmt::format(R"({{"error":"{}","status":{},"message":"{}"}})", row.reason, row.status, row.message));
  test::TestApp local;
  // Counts the connections from the script, which serves both of them: the increment comes before
  // the value is used, so the welcomes carry S1 and S2. The two expected log lines depend on these
  // ids.
  auto sessions = std::make_shared<std::atomic<int>>(0);
  FakeEventSub server(server_tls(), {[sessions](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S" + std::to_string(++*sessions)));
                        c.wait_closed();
                      }});
  auto manager = make_manager_on(local, refusing, server.url(), std::make_shared<test::ScriptedTimer>());
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(
      row_out.wait_line("[TwitchEventSub] Background task failed to connect: Twitch refused every "
                        "subscription of two sessions in a row"));
  EXPECT_EQ(row_out.count("[TwitchEventSub] Twitch refused the subscriptions of two sessions in a row, giving up"), 1U);
  // Status, reason and message are joined as the client joins them, for instance "401
  // Unauthorized: Invalid OAuth token". The same text is expected in the log and as the message of
  // the token refresh event.
  const std::string why = fmt::format("{} {}: {}", row.status, row.reason, row.message);
  EXPECT_EQ(row_out.starting("[TwitchEventSub] No subscription was created for session "),
            (std::vector<std::string>{
                "[TwitchEventSub] No subscription was created for session S1: " + why + "; ending the session",
                "[TwitchEventSub] No subscription was created for session S2: " + why + "; ending the session"}));
  // Two sessions of ten requests each. A refused subscription is not tried again within its
  // session, unlike one that Helix could not answer.
  EXPECT_EQ(refusing.requests("POST").size(), 20U);
  const auto asked = local.sink->named(kTokenRefreshNeededEvent);
  // For the 401 row this is 1 although twenty requests were refused with the same token: the
  // second session must not ask again. The other two rows expect none.
  ASSERT_EQ(asked.size(), row.refresh_requests);
  if (!asked.empty()) {
    EXPECT_EQ(asked[0].json(), (Json{{"message", why}, {"status", row.status}}));
  }
  // Two sessions ended, then the task: the page hears that it stopped.
  const auto ended = local.sink->wait_for("twitch_eventsub_disconnected", 3);
  // The first two events belong to the sessions and have an empty object as payload; only the
  // third carries stopped, cause and reason. A reader of the events tells a lost session from the
  // end of all tries by these fields.
  ASSERT_EQ(ended.size(), 3U);
  EXPECT_EQ(ended[0].payload, "{}");
  EXPECT_EQ(ended[2].json(), (Json{{"cause", "refused"},
                                   {"reason", "Twitch refused every subscription of two sessions in a row"},
                                   {"stopped", true}}));
  EXPECT_FALSE(manager.is_connected());
  // Leaves time for a third connection or a late request, which a task that had not really ended
  // would make. The counts after it must be those from before.
  test::quiet_period(300ms);
  EXPECT_EQ(server.connections(), 2U);
  EXPECT_EQ(refusing.requests("POST").size(), 20U);
  stop(manager);
  // Nothing was created, so the stop has no ids and sends no DELETE at all.
  EXPECT_TRUE(refusing.requests("DELETE").empty());
  row_out.sync();
}

// The three refusals lead to the same end; only 401 concerns the token itself and asks for a new
// one.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventSubSessionRefused,
    testing::Values(RefusedRow{"BadRequest", 400, "Bad Request", "invalid transport and auth combination", 0},
                    RefusedRow{"Unauthorized", 401, "Unauthorized", "Invalid OAuth token", 1},
                    RefusedRow{"Forbidden", 403, "Forbidden", "subscription missing proper authorization", 0}),
    test::RowName{});

TEST_F(EventSubSession, ACancelledManagerInItsBackoffNeverConnectsAgain) {
  // Keeps the back-off from passing by itself, so the cancel is sure to meet the task inside it.
  // Without the hold the next try could start before cancel_session() is called.
  timer->hold_backoff();
  auto manager = make_manager(closed_url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(eventually([&] { return timer->waiting(EventSubWait::Backoff) == 1; }));
  manager.cancel_session();
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Connection cancelled during backoff"));
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Background task completed successfully"));
  test::quiet_period(300ms);
  // One "Connecting" line is the try made before the back-off. A second would mean that the
  // cancelled task woke up and went on.
  EXPECT_EQ(out.starting("[TwitchEventSub] Connecting to EventSub WebSocket: ").size(), 1U);
}

// The two scripts wait for each other through the flags, which fixes the order: the old connection
// delivers the follow, the new one then sends its welcome, the raid and the follow again, and only
// after that does the old one read the client's close. The flags and the address are declared
// before the server because its scripts refer to them.
TEST_F(EventSubSession, AReconnectOpensTheNewConnectionFirstAndKeepsTheSubscriptions) {
  auto address = std::make_shared<std::string>();
  std::atomic<bool> old_delivered{false};
  std::atomic<bool> new_delivered{false};
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1"));
                                       // The address is read when the script runs, not when it is
                                       // written down: the server's URL exists only once the
                                       // server does, and it is filled in before the manager
                                       // starts. The query must reach the server unchanged, as the
                                       // targets below show.
                                       c.send_text(test::reconnect_text("S1", *address + "?reconnect_id=r1"));
                                       // Twitch goes on delivering here until the new connection's welcome.
                                       c.send_text(kFollow);
                                       old_delivered = true;
                                       // Not read until the new session has delivered: the client's
                                       // close of this connection is answered only after that.
                                       eventually([&] { return new_delivered.load(); });
                                       c.wait_closed();
                                     },
                                     [&](FakeEventSub::Connection& c) {
                                       eventually([&] { return old_delivered.load(); });
                                       c.send_text(test::welcome_text("S2"));
                                       c.send_text(kRaid);
                                       // A resend of what the old connection delivered.
                                       c.send_text(kFollow);
                                       new_delivered = true;
                                       c.wait_closed();
                                     }});
  *address = server.url();
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Reconnected, session_id: S2; the subscriptions carried over"));
  ASSERT_TRUE(eventually([&] { return server.ended() == 1; }));
  // Connection 1 opens before connection 0 ends, so there is no moment without a connection in
  // which a message could be lost. Closing first and then opening would swap the last two steps.
  EXPECT_EQ(server.timeline(),
            (std::vector<Step>{{Step::Kind::Opened, 0}, {Step::Kind::Opened, 1}, {Step::Kind::Ended, 0}}));
  EXPECT_EQ(server.client_close_code(0), 1000);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/ws", "/ws?reconnect_id=r1"}));
  EXPECT_EQ(out.count("[TwitchEventSub] Reconnecting to " + server.url()), 1U);
  // The address's query is no business of the log.
  for (const auto& line : out.lines()) EXPECT_EQ(line.find("reconnect_id"), std::string::npos) << line;

  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  // Gives the repeated follow and any needless subscription requests time to show before the
  // counts are taken. The single follower event then shows that ids are remembered across the
  // move.
  test::quiet_period(300ms);
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 1U);
  EXPECT_EQ(app.sink->named("trigger_twitch_follower_graph").size(), 1U);
  EXPECT_EQ(helix.requests("POST").size(), 10U);
  EXPECT_TRUE(helix.requests("DELETE").empty());
  EXPECT_EQ(manager.session_id(), "S2");
  EXPECT_TRUE(manager.is_connected());
  // For the page the move did not happen: one connected event from the first session and no
  // disconnected one.
  EXPECT_EQ(app.sink->named("twitch_eventsub_connected").size(), 1U);
  EXPECT_TRUE(app.sink->named("twitch_eventsub_disconnected").empty());

  stop(manager);
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  // The ids made under S1 stay valid under S2, so the stop deletes sub-1 and the nine after it
  // although another connection made way for this one in between.
  EXPECT_EQ(deletes[0].target, "/helix/eventsub/subscriptions?id=sub-1");
  EXPECT_TRUE(eventually([&] { return server.ended() == 2; }));
  EXPECT_EQ(server.client_close_code(1), 1000);
  EXPECT_EQ(server.connections(), 2U);
}

// Each address but the first names a port on which this very server listens or none at all, and
// the first leads to a listening server with a fitting certificate. If the client followed one,
// the timelines checked at the end would show it.
TEST_F(EventSubSession, AReconnectURLElsewhereIsRefusedInOneLineAndTheSessionGoesOn) {
  // Would answer for 127.0.0.2 if the client went there.
  FakeEventSub elsewhere(ca.server_context("127.0.0.2"), {[](FakeEventSub::Connection& c) { c.wait_closed(); }}, 0,
                         "127.0.0.2");
  auto port = std::make_shared<std::string>();
  // The address is Json, not a string, so that null and the number 443 can be sent where the
  // message should hold text. Both give the line about a missing URL, while an empty string is a
  // URL that is not valid.
  struct Row {
    Json url;
    std::string line;
  };
  std::vector<Row> rows;
  // The script reads port and rows by reference when the client connects. Both are filled in
  // between the server's construction and start(), as they need the ports of servers that are
  // already listening.
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                        // Sent before the welcome, when there is no session that could move. The
                        // address is a good one, so only the timing can be the reason it is not
                        // followed.
                        c.send_text(test::reconnect_text("S0", "wss://127.0.0.1:" + *port + "/ws"));
                        c.send_text(test::welcome_text("S1"));
                        for (const auto& row : rows) c.send_text(test::reconnect_text("S1", row.url));
                        c.send_text(kRaid);
                        c.wait_closed();
                      }});
  *port = std::to_string(server.port());
  const std::string there = "wss://127.0.0.2:" + std::to_string(elsewhere.port()) + "/ws";
  const std::string refused = "[TwitchEventSub] Refused the reconnect URL ";
  const std::string goes_on = "; the session goes on";
  // Each expected line names the address and the one reason for its refusal, with the query left
  // out as in the first row. The host is compared as written, not by what it resolves to:
  // localhost is refused although it leads to the same machine.
  rows = {
      {there + "?reconnect_id=r1", refused + there + ": its host is not 127.0.0.1" + goes_on},
      // localhost is this very server, under another name.
      {"wss://localhost:" + *port + "/ws",
       refused + "wss://localhost:" + *port + "/ws: its host is not 127.0.0.1" + goes_on},
      {"wss://eventsub.example:" + *port,
       refused + "wss://eventsub.example:" + *port + ": its host is not 127.0.0.1" + goes_on},
      // Not 127.0.0.1 with a path of ".example:PORT".
      {"wss://127.0.0.1.example:" + *port,
       refused + "wss://127.0.0.1.example:" + *port + ": it is not a valid address" + goes_on},
      {"ws://127.0.0.1:" + *port + "/ws", refused + "ws://127.0.0.1:" + *port + "/ws: its scheme is not wss" + goes_on},
      {"https://127.0.0.1:" + *port + "/ws",
       refused + "https://127.0.0.1:" + *port + "/ws: its scheme is not wss" + goes_on},
      {"not an address", refused + "not an address: it is not a valid address" + goes_on},
      {"", refused + ": it is not a valid address" + goes_on},
      {nullptr, "[TwitchEventSub] The reconnect message gives no reconnect URL" + goes_on},
      {443, "[TwitchEventSub] The reconnect message gives no reconnect URL" + goes_on},
  };
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  EXPECT_EQ(out.count("[TwitchEventSub] Reconnect requested before the session's welcome" + goes_on), 1U);
  // One line each, in order.
  std::vector<std::string> expected;
  for (const auto& row : rows) expected.push_back(row.line);
  std::vector<std::string> said;
  // The log is filtered by the two beginnings a refusal can have and compared as a whole list, so
  // a missing line, an extra one or a changed order each fail here.
  for (auto& line : out.lines()) {
    if (line.starts_with(refused) || line.starts_with("[TwitchEventSub] The reconnect message gives"))
      said.push_back(std::move(line));
  }
  EXPECT_EQ(said, expected);
  // Ten rows and the message before the welcome make eleven reconnect messages, each noted once.
  EXPECT_EQ(out.count("[TwitchEventSub] Reconnect requested"), rows.size() + 1);
  EXPECT_TRUE(out.starting("[TwitchEventSub] Reconnecting to ").empty());
  EXPECT_TRUE(out.starting("[TwitchEventSub] Reconnect to ").empty());
  test::quiet_period(300ms);
  EXPECT_EQ(elsewhere.timeline(), std::vector<Step>{});
  EXPECT_EQ(server.timeline(), (std::vector<Step>{{Step::Kind::Opened, 0}}));
  EXPECT_EQ(manager.session_id(), "S1");
  EXPECT_TRUE(manager.is_connected());
  EXPECT_EQ(app.sink->named("trigger_twitch_raid_graph").size(), 1U);
  stop(manager);
}

struct FailedSuccessorRow {
  const char* name;
  bool refuse_tcp;  // nothing listens at the address; otherwise it closes before its welcome
  // What follows the address in the log line. It is compared as a beginning because the connect
  // failure goes on with a port and an error text that vary from run to run.
  std::string failure;
};

class EventSubSessionFailedSuccessor : public EventSubSession,
                                       public testing::WithParamInterface<FailedSuccessorRow> {};

// A failed move must cost nothing by itself. The old script waits for the failure line before it
// sends the raid, so the raid's event proves that the old connection was still read after the
// failure. Only the 4004 close then ends the session, with one disconnected event.
TEST_P(EventSubSessionFailedSuccessor, ANewConnectionThatFailsLeavesTheOldOneUntilTwitchClosesIt) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.name);
  test::StdoutCapture row_out;
  test::FakeHelix local_helix(ca);
  test::TestApp local;
  auto target = std::make_shared<std::string>();
  std::vector<FakeEventSub::Script> scripts = {[&](FakeEventSub::Connection& c) {
    c.send_text(test::welcome_text("S1"));
    c.send_text(test::reconnect_text("S1", *target));
    eventually([&] { return !row_out.starting("[TwitchEventSub] Reconnect to ").empty(); });
    c.send_text(kRaid);
    // Twitch's end of a session whose reconnect never came.
    c.close(4004, "reconnect grace time expired");
  }};
  // Scripts are given out in the order in which connections arrive. When nothing listens at the
  // new address, this server never sees that try and its second connection is already the new
  // session; otherwise one more script is needed for the connection that closes early.
  if (!row.refuse_tcp) scripts.push_back([](FakeEventSub::Connection& c) { c.close(); });
  scripts.push_back([](FakeEventSub::Connection& c) {
    c.send_text(test::welcome_text("S2"));
    c.wait_closed();
  });
  FakeEventSub server(server_tls(), std::move(scripts));
  *target = row.refuse_tcp ? closed_url() : server.url();
  auto manager = make_manager_on(local, local_helix, server.url(), std::make_shared<test::ScriptedTimer>());
  ASSERT_TRUE(manager.start().has_value());

  ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] Session welcome received, session_id: S2"));
  const auto failures = row_out.starting("[TwitchEventSub] Reconnect to ");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_TRUE(failures[0].starts_with("[TwitchEventSub] Reconnect to " + *target + " " + row.failure)) << failures[0];
  // The old connection delivered after the failure, and then ended the session as any close does.
  EXPECT_EQ(local.sink->named("trigger_twitch_raid_graph").size(), 1U);
  const long closed = row_out.index_of("[TwitchEventSub] WebSocket connection closed");
  EXPECT_GT(closed, row_out.index_of("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  // Found directly after the close, with no line between, as after a close without any reconnect.
  // The failed move leaves no trace in how the session ends.
  EXPECT_EQ(row_out.index_of("[TwitchEventSub] Emitted disconnection event", closed), closed + 1);
  EXPECT_EQ(local.sink->named("twitch_eventsub_disconnected").size(), 1U);
  // The new session holds none of the old one's subscriptions: it subscribes anew.
  ASSERT_TRUE(eventually([&] { return local_helix.requests("POST").size() == 20; }));
  ASSERT_TRUE(eventually([&] { return manager.subscription_ids().size() == 10; }));
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));
  EXPECT_EQ(manager.session_id(), "S2");
  test::run_sync(local.app, manager.stop());
  row_out.sync();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventSubSessionFailedSuccessor,
    testing::Values(FailedSuccessorRow{"NothingListens", true, "failed: cannot connect to 127.0.0.1:"},
                    FailedSuccessorRow{"ClosedBeforeItsWelcome", false,
                                       "failed: the connection closed before its welcome; the session goes on"}),
    test::RowName{});

struct OldClosedFirstRow {
  const char* name;
  bool welcomed;  // the new connection's welcome comes; otherwise it closes first
};

class EventSubSessionOldClosedFirst : public EventSubSession, public testing::WithParamInterface<OldClosedFirstRow> {};

// The old connection closes only once the new one is open, and the new one speaks only once that
// close is done. The client thus stands for a moment with no welcomed connection at all, and the
// row decides whether the new one rescues the session or closes too.
TEST_P(EventSubSessionOldClosedFirst, AnOldConnectionClosedBeforeTheNewWelcomeHandsTheSessionToTheNewOne) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.name);
  test::StdoutCapture row_out;
  test::FakeHelix local_helix(ca);
  test::TestApp local;
  auto address = std::make_shared<std::string>();
  std::atomic<bool> new_open{false};
  std::atomic<bool> old_closed{false};
  const bool welcomed = row.welcomed;
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1"));
                                       c.send_text(test::reconnect_text("S1", *address));
                                       eventually([&] { return new_open.load(); });
                                       c.close(4004, "reconnect grace time expired");
                                       old_closed = true;
                                     },
                                     [&](FakeEventSub::Connection& c) {
                                       new_open = true;
                                       eventually([&] { return old_closed.load(); });
                                       // Without a welcome the second connection ends as well, and
                                       // the third script then serves the new session S3. In the
                                       // other row that script must stay unused, which the count
                                       // of two connections checks.
                                       if (!welcomed) return c.close();
                                       c.send_text(test::welcome_text("S2"));
                                       c.send_text(kRaid);
                                       c.wait_closed();
                                     },
                                     [](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S3"));
                                       c.wait_closed();
                                     }});
  *address = server.url();
  auto manager = make_manager_on(local, local_helix, server.url(), std::make_shared<test::ScriptedTimer>());
  ASSERT_TRUE(manager.start().has_value());

  ASSERT_TRUE(
      row_out.wait_line("[TwitchEventSub] The old connection closed with code 4004 before the new one's "
                        "welcome; the session goes on on " +
                        server.url()));
  if (row.welcomed) {
    ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
    EXPECT_EQ(row_out.count("[TwitchEventSub] Reconnected, session_id: S2; the subscriptions carried over"), 1U);
    EXPECT_EQ(manager.session_id(), "S2");
    EXPECT_TRUE(manager.is_connected());
    test::quiet_period(300ms);
    // Still the ten requests of S1: the late welcome takes the subscriptions over, just as it does
    // when the old connection is open at that time.
    EXPECT_EQ(local_helix.requests("POST").size(), 10U);
    EXPECT_TRUE(local.sink->named("twitch_eventsub_disconnected").empty());
    EXPECT_EQ(server.connections(), 2U);
  } else {
    // Nothing is left of the session: it ends, and a new one subscribes anew.
    ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] Session welcome received, session_id: S3"));
    // A plain close() carries code 1000, the WebSocket code for a normal end. Here the line does
    // not say that the session goes on, because no connection is left to carry it.
    EXPECT_EQ(row_out.count("[TwitchEventSub] Reconnect to " + server.url() +
                            " failed: the connection closed with code 1000 before its welcome"),
              1U);
    EXPECT_EQ(local.sink->named("twitch_eventsub_disconnected").size(), 1U);
    EXPECT_TRUE(eventually([&] { return local_helix.requests("POST").size() == 20; }));
    EXPECT_TRUE(eventually([&] { return manager.subscription_ids().size() == 10; }));
  }
  test::run_sync(local.app, manager.stop());
  // Ten in both rows, for different reasons: either the ids of S1 that S2 took over, or those made
  // for S3, while the ids of the ended S1 are dropped.
  EXPECT_EQ(local_helix.requests("DELETE").size(), 10U);
  row_out.sync();
}

INSTANTIATE_TEST_SUITE_P(Rows, EventSubSessionOldClosedFirst,
                         testing::Values(OldClosedFirstRow{"TheWelcomeComes", true},
                                         OldClosedFirstRow{"TheNewConnectionClosesToo", false}),
                         test::RowName{});

struct StopDuringReconnectRow {
  const char* name;
  bool opening;  // the new connection's handshake is still unanswered
};

class EventSubSessionStopDuringReconnect : public EventSubSession,
                                           public testing::WithParamInterface<StopDuringReconnectRow> {};

// The stop meets the reconnect in one of two states: the new connection is open but not welcomed,
// or its upgrade has not been answered. In both, each connection the server knows must be closed
// properly and nothing may be told to the page.
TEST_P(EventSubSessionStopDuringReconnect, StoppingDuringAReconnectClosesEveryConnection) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.name);
  test::StdoutCapture row_out;
  test::FakeHelix local_helix(ca);
  test::TestApp local;
  // Answers the TLS handshake but never the WebSocket upgrade.
  test::HttpServer stalling([](const test::HttpServer::Received&, test::HttpServer::Reply& reply) { reply.stall(); },
                            ca.server_context("127.0.0.1"));
  auto address = std::make_shared<std::string>();
  std::atomic<bool> new_open{false};
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1"));
                                       c.send_text(test::reconnect_text("S1", *address));
                                       // Either sign means that the move has reached the state the
                                       // row is about: the second script has run, or the stalling
                                       // server has noted the upgrade request. Only one of the two
                                       // can come true in a row.
                                       eventually([&] { return new_open.load() || !stalling.journal().empty(); });
                                       // A second one while the first is under way is not followed.
                                       c.send_text(test::reconnect_text("S1", *address));
                                       c.wait_closed();
                                     },
                                     [&](FakeEventSub::Connection& c) {
                                       // Read by the client only once it holds the connection as open.
                                       c.send_text(kKeepalive);
                                       new_open = true;
                                       c.wait_closed();
                                     }});
  *address = row.opening ? "wss://127.0.0.1:" + std::to_string(stalling.port()) + "/ws" : server.url();
  auto manager = make_manager_on(local, local_helix, server.url(), std::make_shared<test::ScriptedTimer>());
  ASSERT_TRUE(manager.start().has_value());
  // Doubles as the signal that the reconnect is under way, since the client says this only while
  // it holds a first one. Stopping earlier could end the session before the move had begun.
  ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] A reconnect is already under way; the new reconnect URL is ignored"));
  // The server may count the connection as open before the client does. The keepalive's line
  // proves that the client reads from it, so the row does not slip into the state of the other
  // one.
  if (!row.opening) {
    ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] Keepalive received"));
  }

  test::run_sync(local.app, manager.stop());
  ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] Background task completed successfully"));
  EXPECT_EQ(row_out.count("[TwitchEventSub] WebSocket connection cancelled"), 1U);
  // The stalling server is separate, so in the opening row the fake EventSub server sees the old
  // connection only.
  const std::size_t connections = row.opening ? 1 : 2;
  EXPECT_TRUE(eventually([&] { return server.ended() == connections; }));
  EXPECT_EQ(server.connections(), connections);
  for (std::size_t n = 0; n < connections; ++n) EXPECT_EQ(server.client_close_code(n), 1000) << n;
  EXPECT_EQ(stalling.journal().size(), row.opening ? 1U : 0U);
  EXPECT_EQ(local_helix.requests("DELETE").size(), 10U);
  EXPECT_TRUE(local.sink->named("twitch_eventsub_disconnected").empty());
  test::quiet_period(300ms);
  // An opening that the stop cut short is not a failed reconnect and must not be logged as one.
  // The quiet time before lets such a line arrive if it were written.
  EXPECT_TRUE(row_out.starting("[TwitchEventSub] Reconnect to ").empty());
  row_out.sync();
}

INSTANTIATE_TEST_SUITE_P(Rows, EventSubSessionStopDuringReconnect,
                         testing::Values(StopDuringReconnectRow{"TheNewConnectionIsOpen", false},
                                         StopDuringReconnectRow{"TheNewConnectionIsOpening", true}),
                         test::RowName{});

// Helix answers 503 for 8 s, then 429 with its bucket full again 3 s later,
// then creates: the session comes up by itself, one log line per try.
TEST_F(EventSubSession, AHelixHiccupIsWaitedOutAndTheSessionComesUpByItself) {
  std::atomic<int> rate_limited{0};
  helix.script_posts([&](const test::HttpServer::Received&) -> std::optional<std::string> {
    if (timer->advanced() < 8s) return test::HttpServer::answer(503, "Service Unavailable", "upstream busy");
    // Only the first request after the 8 s is rate limited. An empty optional leaves the answer to
    // the fake, which then creates the subscription as usual.
    if (rate_limited++ > 0) return std::nullopt;
    // The header holds whole seconds, and the cut drops up to one: a reset 3 s ahead may be only a
    // little over 2 s away. The check on the last wait allows for that, with a further second for
    // a slow run.
    const auto reset =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() + 3s)
            .count();
    return test::HttpServer::answer(
        429, "Too Many Requests", R"({"error":"Too Many Requests","status":429,"message":"slow down"})",
        fmt::format("Ratelimit-Limit: 800\r\nRatelimit-Remaining: 0\r\nRatelimit-Reset: {}\r\n", reset));
  });
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        c.wait_closed();
                      }});
  timer->stand_still();
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));

  // Each try stops at Twitch's first "not now": one request, one line.
  const auto retries = timer->durations(EventSubWait::Resubscribe);
  const auto tries = out.starting("[TwitchEventSub] 10 subscriptions not created yet (");
  ASSERT_EQ(tries.size(), retries.size());
  ASSERT_GE(retries.size(), 4U);
  // One request for each try that was put off, then the ten of the round that worked: five waits
  // give 15.
  EXPECT_EQ(helix.requests("POST").size(), retries.size() + 10);
  // Doubling from 1 s, each up to a fifth shorter, while Twitch cannot answer ...
  for (std::size_t i = 0; i + 1 < retries.size(); ++i) {
    // Shifting doubles the base: 1000, 2000, 4000 and 8000 ms. For i = 2 the planned delay must
    // lie within 3200 and 4000 ms.
    const auto base = std::chrono::milliseconds(1000 << i);
    EXPECT_TRUE(waits_as_planned(retries[i], tries[i], base * 4 / 5, base)) << i;
    EXPECT_NE(tries[i].find("Twitch could not answer: 503 Service Unavailable: upstream busy"), std::string::npos)
        << tries[i];
  }
  // ... then until the rate limit's reset.
  EXPECT_LE(retries.back(), 3000ms);
  EXPECT_GT(retries.back(), 1000ms);
  EXPECT_NE(tries.back().find("Twitch's rate limit: 429 Too Many Requests: slow down"), std::string::npos)
      << tries.back();
  EXPECT_TRUE(out.starting("[TwitchEventSub] Failed to subscribe to ").empty());
  EXPECT_TRUE(out.starting("[TwitchEventSub] No subscription was created").empty());
  EXPECT_EQ(server.connections(), 1U);
  // The page hears "connected" once the session delivers, not at its welcome.
  EXPECT_EQ(app.sink->named("twitch_eventsub_connected").size(), 1U);
  EXPECT_GT(out.index_of("[TwitchEventSub] Emitted connection established event"),
            out.index_of("[TwitchEventSub] Stored subscription ID: sub-1"));
  EXPECT_TRUE(app.sink->named("twitch_eventsub_disconnected").empty());
  stop(manager);
}

// A connection that went silent while Helix keeps failing is noticed: the
// tries of the subscriptions wake the loop, but the silence counts from the
// last frame.
TEST_F(EventSubSession, ASilentConnectionIsNoticedWhileTheSubscriptionsAreRetried) {
  helix.script_posts([](const test::HttpServer::Received&) -> std::optional<std::string> {
    return test::HttpServer::answer(503, "Service Unavailable", "upstream busy");
  });
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1", 10));
                                       c.wait_closed();
                                     },
                                     [](FakeEventSub::Connection& c) { c.wait_closed(); }});
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  // The first silence awaited the welcome; the second comes once the next
  // try lies beyond the connection's limit.
  ASSERT_TRUE(eventually([&] {
    return timer->waiting(EventSubWait::Silence) == 1 && timer->durations(EventSubWait::Silence).size() >= 2;
  }));
  const auto retries = timer->durations(EventSubWait::Resubscribe);
  ASSERT_FALSE(retries.empty());
  std::chrono::milliseconds retried{0};
  for (const auto wait : retries) retried += wait;
  // The tries and the last silence together must come to the limit: waits of 0.9, 1.8, 3.6 and 7.2
  // s make 13.5 s, which leaves 1.5 s of silence. A limit that started over would show a silence
  // of nearly 15 s on top of the tries.
  EXPECT_TRUE(counted_from_the_last_frame(retried + timer->durations(EventSubWait::Silence).back(), 15s))
      << retried.count() << " ms of tries, then " << timer->durations(EventSubWait::Silence).back().count() << " ms";
  // A welcomed session without a live subscription delivers nothing: it is not connected.
  EXPECT_TRUE(app.sink->named("twitch_eventsub_connected").empty());
  EXPECT_FALSE(manager.is_connected());

  timer->run_out(EventSubWait::Silence);
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] No message received within 15 seconds, ending the session"));
  EXPECT_EQ(app.sink->wait_for("twitch_eventsub_disconnected", 1).size(), 1U);
  stop(manager);
}

// A 429 whose reset time cannot be used must not make the next try at once:
// it backs off as a failure to answer does; a reset far out waits 60 s.
struct RateLimitRow {
  const char* name;
  // A function and not a value, because the rows are built before any test runs. The resets "now"
  // and "5 s ago" have to be worked out at the moment the fake answers.
  std::function<std::optional<std::string>()> reset;  // the header's value, none without one
  bool far_out;
};

class EventSubSessionRateLimit : public EventSubSession, public testing::WithParamInterface<RateLimitRow> {};

TEST_P(EventSubSessionRateLimit, ARateLimitWithoutAUsableResetBacksOff) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.name);
  test::StdoutCapture row_out;
  test::FakeHelix local_helix(ca);
  test::TestApp local;
  std::atomic<int> answered{0};
  local_helix.script_posts([&](const test::HttpServer::Received&) -> std::optional<std::string> {
    // The first three requests are limited and the rest are created, so there are three waits and
    // 3 + 10 = 13 requests. Three are needed to see the delay grow.
    if (answered++ >= 3) return std::nullopt;
    const auto reset = row.reset();
    return test::HttpServer::answer(
        429, "Too Many Requests", R"({"error":"Too Many Requests","status":429,"message":"slow down"})",
        reset ? fmt::format("Ratelimit-Remaining: 0\r\nRatelimit-Reset: {}\r\n", *reset) : std::string());
  });
  FakeEventSub server(server_tls(), {[](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1"));
                        c.wait_closed();
                      }});
  auto row_timer = std::make_shared<test::ScriptedTimer>();
  row_timer->stand_still();
  auto manager = make_manager_on(local, local_helix, server.url(), row_timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(row_out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));

  const auto retries = row_timer->durations(EventSubWait::Resubscribe);
  ASSERT_EQ(retries.size(), 3U);
  EXPECT_EQ(local_helix.requests("POST").size(), 13U);
  const auto tries = row_out.starting("[TwitchEventSub] 10 subscriptions not created yet (Twitch's rate limit: 429");
  ASSERT_EQ(tries.size(), 3U);
  // Without a usable reset the waits double as they do for a 503: up to 1, 2 and 4 s, each at most
  // a fifth shorter. A reset far out gives 60 s each time, with nothing taken off and no doubling.
  for (std::size_t i = 0; i < retries.size(); ++i) {
    const auto base = std::chrono::milliseconds(1000 << i);
    EXPECT_TRUE(row.far_out ? waits_as_planned(retries[i], tries[i], 60000ms, 60000ms)
                            : waits_as_planned(retries[i], tries[i], base * 4 / 5, base))
        << i;
  }
  test::run_sync(local.app, manager.stop());
  row_out.sync();
}

// Unix time in whole seconds, the form the Ratelimit-Reset header uses.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The first five rows give no moment in the future: past, present, absent, no number, and more
// digits than a 64-bit integer can hold. The last fits into 64 bits but lies thousands of years
// ahead, so it is the cap on the wait that is tested and not the parsing.
std::vector<RateLimitRow> rate_limit_rows() {
  return {
      {"AlreadyPast", [] { return std::to_string(now_seconds() - 5); }, false},
      {"Now", [] { return std::to_string(now_seconds()); }, false},
      {"Missing", [] { return std::nullopt; }, false},
      {"Unreadable", [] { return std::string("soon"); }, false},
      {"TooLongForANumber", [] { return std::string("99999999999999999999999"); }, false},
      {"FarOut", [] { return std::string("99999999999"); }, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, EventSubSessionRateLimit, testing::ValuesIn(rate_limit_rows()), test::RowName{});

// Twitch closes a session without subscriptions (4003) while the next try
// waits: the wait goes on with the next session rather than starting over.
TEST_F(EventSubSession, ABackoffThatOutlastsTheSessionGoesOnWithTheNext) {
  // Shared by the Helix answers and the first WebSocket script, which run on the servers' side.
  // The shared_ptr keeps the flags alive for as long as either of them still holds its copy.
  struct Shared {
    std::atomic<int> posts{0};
    std::atomic<bool> close_now{false};
    std::atomic<bool> closed{false};
  };
  auto shared = std::make_shared<Shared>();
  helix.script_posts([shared](const test::HttpServer::Received&) -> std::optional<std::string> {
    const int n = ++shared->posts;
    if (n > 4) return std::nullopt;
    // The answer to the fourth request is held back until the client has dealt with the close. Its
    // delay is thus planned when the session is already over, which is the only way to be sure
    // that the delay outlasts the session.
    if (n == 4) {
      // The session's end is on its way before the fourth try's answer.
      shared->close_now = true;
      eventually([&] { return shared->closed.load(); });
    }
    return test::HttpServer::answer(502, "Bad Gateway", "");
  });
  auto server = std::make_unique<FakeEventSub>(
      server_tls(), std::vector<FakeEventSub::Script>{[shared](FakeEventSub::Connection& c) {
                                                        c.send_text(test::welcome_text("S1"));
                                                        eventually([&] { return shared->close_now.load(); });
                                                        // Returns once the client has answered it.
                                                        c.close(4003, "connection unused");
                                                        shared->closed = true;
                                                      },
                                                      [](FakeEventSub::Connection& c) {
                                                        c.send_text(test::welcome_text("S2"));
                                                        c.wait_closed();
                                                      }});
  auto manager = make_manager(server->url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Stored subscription ID for stream.offline: sub-10"));

  // The connection's own schedule is today's: a second's pause, then 2 s.
  EXPECT_EQ(timer->durations(EventSubWait::Pause), (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(timer->durations(EventSubWait::Backoff), (std::vector<std::chrono::milliseconds>{2000ms}));
  // Three waits in the first session; the fourth try's 8 s, less the 3 s
  // the reconnect took (and the moments it really took), in the second.
  const auto retries = timer->durations(EventSubWait::Resubscribe);
  // The fourth delay is 6.4 to 8 s. The pause of 1 s and the back-off of 2 s count towards it, so
  // 3.4 to 5 s remain, and one more second is allowed for real time that passed. Starting over in
  // the second session would show a wait near 1 s or a full 8 s.
  ASSERT_EQ(retries.size(), 4U);
  EXPECT_LE(retries[3], 5000ms);
  EXPECT_GE(retries[3], 8000ms * 4 / 5 - 3000ms - 1000ms);
  EXPECT_EQ(out.starting("[TwitchEventSub] The subscriptions wait ").size(), 1U);
  // Four requests without a result, one per try, and the ten that S2 then makes.
  EXPECT_EQ(helix.requests("POST").size(), 14U);
  EXPECT_TRUE(out.starting("[TwitchEventSub] No subscription was created").empty());
  EXPECT_EQ(manager.session_id(), "S2");
  // The last id is logged inside the round; the session counts as connected
  // when the round has ended.
  EXPECT_TRUE(eventually([&] { return manager.is_connected(); }));
  stop(manager);
}

// A streamer's evening of lost sessions: the ids of the lost ones are not
// kept, and the stop deletes the live session's ten over one connection.
TEST_F(EventSubSession, TwoHundredLostSessionsThenAStopDeleteOnlyTheLiveSessionsTen) {
  constexpr std::size_t kLost = 200;
  std::atomic<std::size_t> most_ids{0};
  // A copy of the manager that looks at the same task, so the Helix handler can read the ids
  // during a round. It is empty until the manager exists, and the mutex guards it because the
  // handler does not run on the test's thread.
  std::optional<TwitchEventSubManager> watched;
  std::mutex watched_mutex;
  helix.script_posts([&](const test::HttpServer::Received&) -> std::optional<std::string> {
    std::lock_guard lock(watched_mutex);
    if (watched) {
      const std::size_t held = watched->subscription_ids().size();
      std::size_t seen = most_ids.load();
      // Raises the maximum without losing a larger value stored meanwhile: a failed exchange loads
      // the current one into seen, and the loop ends once held is no longer above it.
      while (held > seen && !most_ids.compare_exchange_weak(seen, held)) {
      }
    }
    return std::nullopt;
  });
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                        const std::size_t n = c.index();
                        c.send_text(test::welcome_text("S" + std::to_string(n + 1)));
                        // Connections count from 0, so 0 to 199 are closed and number 200,
                        // welcomed as S201, stays open. That is the session the wait below looks
                        // for.
                        if (n >= kLost) return c.wait_closed();
                        // Read once the welcome's subscriptions are made.
                        c.close(4003, "connection unused");
                      }});
  auto manager = make_manager(server.url(), timer);
  {
    std::lock_guard lock(watched_mutex);
    watched = manager;
  }
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(eventually(
      [&] {
        return manager.subscription_ids().size() == 10 && manager.session_id() == "S" + std::to_string(kLost + 1);
      },
      120s));
  // 201 sessions of ten requests, 2010 in all: each lost session had finished its round before its
  // close was read.
  EXPECT_EQ(helix.requests("POST").size(), 10 * (kLost + 1));
  // The handler looks before the new id is stored, so a round that starts with an empty list shows
  // 0 to 9. Had the ids of lost sessions been kept, the second session would already show 10 to
  // 19.
  EXPECT_LE(most_ids.load(), 10U);
  const auto live_ids = manager.subscription_ids();
  // Taken just before the stop, so the difference afterwards is what the deletions opened: one
  // connection for all ten, which the comparison of their connection numbers confirms.
  const std::size_t before = helix.connections();

  stop(manager);
  const auto deletes = helix.requests("DELETE");
  ASSERT_EQ(deletes.size(), 10U);
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    EXPECT_EQ(deletes[i].target, "/helix/eventsub/subscriptions?id=" + live_ids[i]);
    EXPECT_EQ(deletes[i].connection, deletes[0].connection);
  }
  EXPECT_EQ(helix.connections(), before + 1);
  std::lock_guard lock(watched_mutex);
  // Lets go of the copy under the same mutex under which the handler reads it.
  watched.reset();
}

// Twitch's keepalive time-out bounds a wait of ours, so it is taken within
// 10 s and 600 s (with the grace on top).
struct KeepaliveRow {
  const char* name;
  std::uint32_t announced;
  // The announced value brought within its bounds, plus 5 s of grace: 100000 becomes 600 and gives
  // 605 s, 1 becomes 10 and gives 15 s, and 30 stays and gives 35 s.
  std::chrono::seconds silence;
};

class EventSubSessionKeepalive : public EventSubSession, public testing::WithParamInterface<KeepaliveRow> {};

TEST_P(EventSubSessionKeepalive, TheKeepaliveTimeoutIsTakenWithinItsBounds) {
  const auto& row = GetParam();
  SCOPED_TRACE(row.announced);
  test::StdoutCapture row_out;
  test::TestApp local;
  auto local_timer = std::make_shared<test::ScriptedTimer>();
  const std::uint32_t announced = row.announced;
  FakeEventSub server(server_tls(), {[announced](FakeEventSub::Connection& c) {
                        c.send_text(test::welcome_text("S1", announced));
                        c.wait_closed();
                      }});
  auto manager = make_manager_on(local, helix, server.url(), local_timer);
  ASSERT_TRUE(manager.start().has_value());
  // For the low row the limit after the welcome is 15 s, the same as before it, so the length
  // alone would prove nothing. Asking for is_connected() as well makes sure that the welcome was
  // handled and its value is in force.
  ASSERT_TRUE(eventually([&] {
    const auto silences = local_timer->durations(EventSubWait::Silence);
    return manager.is_connected() && local_timer->waiting(EventSubWait::Silence) == 1 && !silences.empty() &&
           counted_from_the_last_frame(silences.back(), row.silence);
  }));
  test::run_sync(local.app, manager.stop());
  row_out.sync();
}

INSTANTIATE_TEST_SUITE_P(Rows, EventSubSessionKeepalive,
                         testing::Values(KeepaliveRow{"AboveTheBound", 100000, 605s},
                                         KeepaliveRow{"BelowTheBound", 1, 15s},
                                         KeepaliveRow{"WithinTheBounds", 30, 35s}),
                         test::RowName{});

// A reconnect connection that opens and never welcomes is dropped after
// 10 s; the old connection delivers all along.
TEST_F(EventSubSession, ASuccessorThatNeverWelcomesIsDroppedAndTheOldSessionGoesOn) {
  auto address = std::make_shared<std::string>();
  std::atomic<bool> dropped{false};
  FakeEventSub server(server_tls(), {[&](FakeEventSub::Connection& c) {
                                       c.send_text(test::welcome_text("S1"));
                                       c.send_text(test::reconnect_text("S1", *address));
                                       c.send_text(kRaid);
                                       // Holds the follow back until the test has seen the new
                                       // connection dropped. Its log line then proves that the old
                                       // connection is still read after the drop, not merely
                                       // before it.
                                       eventually([&] { return dropped.load(); });
                                       c.send_text(kFollow);
                                       c.wait_closed();
                                     },
                                     [](FakeEventSub::Connection& c) { c.wait_closed(); }});
  *address = server.url();
  auto manager = make_manager(server.url(), timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New raid: Raider raided with 12 viewers"));
  ASSERT_TRUE(
      eventually([&] { return server.connections() == 2 && timer->waiting(EventSubWait::SuccessorWelcome) == 1; }));
  const auto limit = timer->durations(EventSubWait::SuccessorWelcome).back();
  // The wait is what is left of 10 s since the reconnect began, so it may be a little shorter but
  // never longer. The second of room is for the opening on loopback.
  EXPECT_LE(limit, 10000ms);
  EXPECT_GE(limit, 9000ms);

  // The wait starts again when the new connection's opening wakes it: the
  // limit is run out until the session says it dropped the connection.
  const std::string dropped_line = "[TwitchEventSub] The new connection " + server.url() +
                                   " sent no welcome within 10 seconds; it is dropped and the session goes on";
  // One call may end a wait that is replaced at once by another, so the call is repeated as part
  // of the condition. Calling it once could leave the second wait pending and the line unwritten.
  ASSERT_TRUE(eventually([&] {
    timer->run_out(EventSubWait::SuccessorWelcome);
    return out.count(dropped_line) == 1;
  }));
  // The connection that ended must be the new one: the old script is still waiting for the flag
  // set on the next line.
  EXPECT_TRUE(eventually([&] { return server.ended() == 1; }));
  dropped = true;
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] New follower: Fan"));
  EXPECT_EQ(manager.session_id(), "S1");
  EXPECT_TRUE(manager.is_connected());
  EXPECT_TRUE(app.sink->named("twitch_eventsub_disconnected").empty());
  EXPECT_EQ(helix.requests("POST").size(), 10U);
  stop(manager);
}

// A transport that fails (here a frame no client may take) ends the session
// with the failure's text, and the session comes back as after any end.
TEST_F(EventSubSession, ATransportFailureIsLoggedAsAWebSocketErrorAndTheSessionComesBack) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  using tcp = boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::thread raw_server([&] {
    // Exactly two connections are served, the broken one and the one after it. The accept is
    // bounded in time, so the thread ends and can be joined even if the client never comes back.
    for (int n = 1; n <= 2; ++n) {
      tcp::socket socket(io);
      if (!test::accept_within(acceptor, socket)) return;
      try {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.text(true);
        ws.write(boost::asio::buffer(test::welcome_text("S" + std::to_string(n))));
        if (n == 1) {
          // Opcode 0xB is reserved.
          const std::string broken{'\x8b', '\x00'};
          // Goes to the socket beneath the stream, because the stream itself would wrap the bytes
          // in a valid frame.
          boost::asio::write(ws.next_layer(), boost::asio::buffer(broken));
          // The client refuses it with a close frame of its own, which is read.
          beast::flat_buffer buffer;
          boost::system::error_code read_ec;
          // Uses the error code form, as the read is meant to end with the client's close. The
          // loop then goes on to accept the second connection.
          ws.read(buffer, read_ec);
          continue;
        }
        beast::flat_buffer buffer;
        ws.read(buffer);  // until the client closes
      } catch (const std::exception&) {
        // the client went away
      }
    }
  });
  // Joins on each way out, a failed ASSERT included: destroying a std::thread that is still
  // joinable ends the program. It is declared before the manager, so the manager goes first and
  // its connection cannot keep the thread reading.
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } join{raw_server};
  auto manager = make_manager("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws", timer);
  ASSERT_TRUE(manager.start().has_value());
  ASSERT_TRUE(out.wait_line("[TwitchEventSub] Session welcome received, session_id: S2"));
  const auto errors = out.starting("[TwitchEventSub] WebSocket error: ");
  ASSERT_EQ(errors.size(), 1U);
  // The text is Beast's own message for this error, passed on word for word.
  EXPECT_EQ(errors[0], "[TwitchEventSub] WebSocket error: The WebSocket frame contained an illegal opcode");
  const long at = out.index_of(errors[0]);
  // The disconnection event follows the error line directly, and the line for an ordinary end of
  // the stream must be absent: a failure is told once, as an error.
  EXPECT_EQ(out.index_of("[TwitchEventSub] Emitted disconnection event", at), at + 1);
  EXPECT_TRUE(out.starting("[TwitchEventSub] WebSocket stream ended").empty());
  stop(manager);
}

}  // namespace
}  // namespace lumisk
