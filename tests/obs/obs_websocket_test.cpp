// Our obs-websocket 5 client against the scripted fake server on loopback,
// and the records and texts of the OBS connection.
#include "obs/client/obs_websocket.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "obs/client/obs_client.h"
#include "obs/types/obs_types.h"
#include "runtime/async_shared_mutex.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/fake_obs.h"
#include "support/row_name.h"

namespace lumisk::obs {
namespace {

using namespace std::chrono_literals;
using test::FakeObs;
using ConnectResult = std::expected<std::unique_ptr<ObsConnection>, std::string>;

// Runs the real client against FakeObs over a loopback socket, then checks error, version and
// status texts that need no server. A typical test sets the fake's options or script first,
// connects through the fixture, sends requests or reads the event stream, and compares the outcome
// with exact texts. The client's coroutines run on the fixture's runtime while the test thread
// blocks on futures. Tests about ignored messages also capture stderr, which has to start before
// the traffic that causes the log lines.
class ObsWebSocketTest : public testing::Test {
 protected:
  // Spawns the coroutine on the runtime and blocks the calling thread until it finishes; an
  // exception thrown in the task comes out of get(). There is no time limit here, so a task that
  // never completes hangs the test. Tests that need a bound spawn the task themselves and use
  // wait_for.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(m_runtime.executor(), std::move(task), asio::use_future).get();
  }
  // Leaving out the password passes nullopt, which is different from passing an empty one.
  ConnectResult connect(const FakeObs& fake, std::optional<std::string> password = std::nullopt) {
    return run(ObsConnection::connect(m_runtime.executor(), "127.0.0.1", fake.port(), std::move(password)));
  }

  // GoogleTest builds a new fixture for each test, so no runtime is shared between tests.
  // Connections are locals of the test body and are destroyed before this member, whose executor
  // they were given.
  Runtime m_runtime{2};
};

TEST_F(ObsWebSocketTest, AuthenticationStringOfTheReferenceVector) {
  // The two Base64 arguments are not interchangeable: the protocol hashes the password with the
  // salt first and mixes in the challenge afterwards, so swapping them gives a different string.
  EXPECT_EQ(obs_authentication("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                               "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST_F(ObsWebSocketTest, IdentifyCarriesTheAuthenticationOnlyWhenAsked) {
  FakeObs::Options with_password;
  with_password.password = "supersecretpassword";
  FakeObs secured(with_password);
  auto connection = connect(secured, "supersecretpassword");
  ASSERT_TRUE(connection.has_value()) << connection.error();
  // Op 1 is Identify. The wait returns the matching messages the fake received, so the exact JSON
  // can be compared below.
  auto identify = secured.wait_for_op(1, 1);
  ASSERT_EQ(identify.size(), 1u);
  // The expected authentication is the string from the reference vector test, so this line depends
  // on the fake offering the same salt and challenge.
  EXPECT_EQ(json::dump(identify[0]),
            R"({"op":1,"d":{"rpcVersion":1,"authentication":"1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="}})");

  // This fake has no password set, so the client must leave the authentication key out altogether
  // even though the caller supplied a password.
  FakeObs open;
  auto plain = connect(open, "supersecretpassword");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  auto plain_identify = open.wait_for_op(1, 1);
  ASSERT_EQ(plain_identify.size(), 1u);
  EXPECT_EQ(json::dump(plain_identify[0]), R"({"op":1,"d":{"rpcVersion":1}})");
}

struct RefusedRow {
  const char* name;
  std::optional<std::string> password;
  const char* error;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would add a second such base.
class ObsRefusedIdentification : public ObsWebSocketTest, public testing::WithParamInterface<RefusedRow> {};

TEST_P(ObsRefusedIdentification, RefusedIdentificationsSayAuthentication) {
  const RefusedRow& row = GetParam();
  FakeObs::Options with_password;
  with_password.password = "supersecretpassword";
  FakeObs secured(with_password);
  auto connection = connect(secured, row.password);
  ASSERT_FALSE(connection.has_value()) << row.name;
  EXPECT_EQ(connection.error(), row.error) << row.name;
  // The prefix has no lower-case "authentication" in it, so a match can come only from the connect
  // error itself.
  EXPECT_TRUE(suggests_password_problem("Failed to connect to OBS: " + connection.error())) << row.name;
}

// The wrong password is refused by the server, so its text carries the close code and reason. The
// missing password has a text without any close code.
INSTANTIATE_TEST_SUITE_P(
    Rows, ObsRefusedIdentification,
    testing::Values(RefusedRow{"WrongPassword", "nope",
                               "authentication failed (OBS closed the connection with code 4009: Authentication "
                               "failed.)"},
                    RefusedRow{"NoPassword", std::nullopt, "OBS requires authentication but no password was given"}),
    test::RowName{});

// The hint is a case-sensitive search. In the WrongPassword text above, it is the client's own
// leading "authentication failed" that matches, not the capitalised reason quoted from OBS.
TEST(ObsPasswordHint, OnlyTheLowerCaseWordCounts) {
  EXPECT_TRUE(suggests_password_problem("Failed to connect to OBS: authentication failed"));
  EXPECT_FALSE(suggests_password_problem("Failed to connect to OBS: Authentication failed"));
  EXPECT_FALSE(suggests_password_problem("Failed to connect to OBS: cannot connect"));
}

TEST_F(ObsWebSocketTest, ConcurrentRequestsAnsweredInReverseGetTheirOwnAnswers) {
  FakeObs fake;
  // Sends back the "n" of the request it answers. A request without one would give -1, which no
  // loop value below equals.
  fake.script([](const std::string&, const Json& data) -> std::optional<FakeObs::Answer> {
    FakeObs::Answer answer;
    answer.data = Json{{"echo", data.value("n", -1)}};
    return answer;
  });
  // The count has to stay equal to the number of requests sent below.
  fake.answer_in_reverse("Echo", 20);
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  std::vector<std::future<std::expected<Json, std::string>>> answers;
  for (int n = 0; n < 20; ++n) {
    // The requests are spawned without waiting for each other, so that many are outstanding at
    // once and a client that paired answers by arrival order would mix them up.
    answers.push_back(
        asio::co_spawn(m_runtime.executor(), (*connection)->request("Echo", Json{{"n", n}}), asio::use_future));
  }
  for (int n = 0; n < 20; ++n) {
    // The limit is below the 30 s request time-out, so a lost answer fails here with its number
    // and is not reported as a time-out.
    ASSERT_EQ(answers[n].wait_for(20s), std::future_status::ready) << n;
    auto answer = answers[n].get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Request 7 must get {"echo":7}, although the answers come back in reverse order.
    EXPECT_EQ((*answer)["echo"], n);
  }
}

TEST_F(ObsWebSocketTest, FailedRequestsCarryOBSsStatus) {
  FakeObs fake;
  fake.script([](const std::string&, const Json&) -> std::optional<FakeObs::Answer> {
    // The fields are the success flag, the answer data, the status code and the comment. The last
    // two reappear in the error text together with the request type.
    return FakeObs::Answer{false, Json::object(), 608, "Parameter: sceneName"};
  });
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto answer = run((*connection)->request("SetCurrentProgramScene", Json{{"sceneName", "Nope"}}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "OBS refused SetCurrentProgramScene (code 608): Parameter: sceneName");
}

TEST_F(ObsWebSocketTest, AClosedSocketFailsEveryPendingRequestAndEndsTheEvents) {
  FakeObs fake;
  // Returning nullopt leaves a request unanswered, which keeps all three pending until the close.
  fake.script([](const std::string&, const Json&) -> std::optional<FakeObs::Answer> { return std::nullopt; });
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto stream = (*connection)->event_stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_FALSE((*connection)->event_stream().has_value()) << "one stream per connection";
  std::vector<std::future<std::expected<Json, std::string>>> pending;
  for (int n = 0; n < 3; ++n) {
    pending.push_back(asio::co_spawn(m_runtime.executor(), (*connection)->request("Hang"), asio::use_future));
  }
  // Op 6 is a request. Waiting for all three to reach the fake makes sure that the close hits
  // requests already sent, not ones still on their way.
  fake.wait_for_op(6, 3);
  fake.close_all();
  for (auto& p : pending) {
    // Below the request time-out of 30 s, so a close is not mistaken for it.
    ASSERT_EQ(p.wait_for(test::kEventually), std::future_status::ready);
    auto answer = p.get();
    ASSERT_FALSE(answer.has_value());
    // The close reason is empty, so nothing follows the colon and the space.
    EXPECT_EQ(answer.error(), "OBS closed the connection with code 1001: ");
  }
  auto next = asio::co_spawn(m_runtime.executor(), stream->next(), asio::use_future);
  ASSERT_EQ(next.wait_for(test::kEventually), std::future_status::ready);
  // An empty result is how the stream reports its end. The wait above is bounded because a stream
  // that missed the close would otherwise block here.
  EXPECT_FALSE(next.get().has_value());
  EXPECT_TRUE((*connection)->ended());
}

TEST_F(ObsWebSocketTest, EventsArriveInOrder) {
  FakeObs fake;
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto stream = (*connection)->event_stream();
  ASSERT_TRUE(stream.has_value());
  // Both events are pushed before anything is read, so the stream has to keep them until next() is
  // called.
  fake.push_event("CurrentProgramSceneChanged", Json{{"sceneName", "Main"}, {"sceneUuid", "u"}});
  fake.push_event("StudioModeStateChanged", Json{{"studioModeEnabled", true}});
  auto first = run(stream->next());
  auto second = run(stream->next());
  // Both results are checked before either is dereferenced below.
  ASSERT_TRUE(first && second);
  // The debug text is the event type, one blank and the compact JSON of its data.
  EXPECT_EQ(first->debug(), R"(CurrentProgramSceneChanged {"sceneName":"Main","sceneUuid":"u"})");
  EXPECT_EQ(second->type, "StudioModeStateChanged");
}

// Frames that OBS writes right behind its Hello or its Identified, in the
// same socket write or apart.
struct Burst {
  const char* name;
  bool one_write;
};
// Shared by the loop in the next test and by the ObsPairedAnswers suite, so a row added here
// extends both.
const Burst kBursts[] = {{"InOneWrite", true}, {"Apart", false}};

// Encodes each message as a text frame and keeps the order given, which is the order on the wire.
FakeObs::Frames frames(std::initializer_list<Json> messages, bool one_write) {
  FakeObs::Frames out;
  for (const auto& m : messages) out.wire.push_back(FakeObs::text_frame(m));
  out.one_write = one_write;
  return out;
}

// The identification advances in the read path, so that the events OBS
// writes right behind Identified reach the stream, in order, on every
// connect. An event before Identified is not the stream's.
TEST_F(ObsWebSocketTest, EventsRightBehindIdentifiedAreDeliveredInOrder) {
  // Whether an early event gets lost can depend on timing, so a single connect would prove little.
  // One fake serves all the connects of a burst.
  constexpr int kConnects = 40;
  for (const auto& burst : kBursts) {
    FakeObs::Options options;
    // ExitStarted travels in the same write as Hello and so arrives before Identified. It must be
    // dropped with a log line and must not turn up in the stream.
    options.hello_frames = frames({FakeObs::hello(options), FakeObs::event("ExitStarted", Json::object())}, true);
    options.identified_frames =
        frames({FakeObs::identified(), FakeObs::event("CurrentProgramSceneChanged", Json{{"sceneName", "Main"}}),
                FakeObs::event("StudioModeStateChanged", Json{{"studioModeEnabled", true}})},
               burst.one_write);
    FakeObs fake(options);
    int delivered = 0;
    // Capturing starts ahead of the connects because the line about early events is logged while a
    // connect is still in progress.
    testing::internal::CaptureStderr();
    // Failures are collected and not asserted inside the loop: an ASSERT would leave the test body
    // with stderr still captured.
    std::vector<std::string> failures;
    for (int n = 0; n < kConnects; ++n) {
      auto connection = connect(fake);
      if (!connection) {
        failures.push_back(connection.error());
        continue;
      }
      auto stream = (*connection)->event_stream();
      if (!stream) {
        failures.push_back(stream.error());
        continue;
      }
      // An event pushed now comes after the burst: reading up to it never
      // waits for an event that was lost.
      fake.push_event("Marker", Json::object());
      std::vector<std::string> seen;
      for (;;) {
        auto event = run(stream->next());
        // A stream that ended early leaves the list without its Marker, so this connect is not
        // counted as delivered.
        if (!event) break;
        seen.push_back(event->debug());
        if (event->type == "Marker") break;
      }
      const std::vector<std::string> expected{R"(CurrentProgramSceneChanged {"sceneName":"Main"})",
                                              R"(StudioModeStateChanged {"studioModeEnabled":true})", "Marker {}"};
      // Comparing the whole list rejects a lost, repeated or swapped event, and also an
      // ExitStarted that slipped through.
      if (seen == expected) ++delivered;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, std::vector<std::string>{}) << burst.name;
    EXPECT_EQ(delivered, kConnects) << burst.name;
    std::size_t early = 0;
    // Counts the matches in the captured text. The ++at moves past the start of the last match, so
    // the same line is not found twice.
    for (std::size_t at = 0;
         (at = err.find("[OBS] Ignoring OBS events sent before the identification\n", at)) != std::string::npos; ++at) {
      ++early;
    }
    EXPECT_EQ(early, static_cast<std::size_t>(kConnects)) << burst.name << ": one line per connection\n" << err;
  }
}

struct EarlyIdentifiedRow {
  const char* name;
  // Sent in place of the fake's usual greeting, in this order.
  std::vector<Json> before_identify;
  bool one_write;
};

class ObsEarlyIdentified : public ObsWebSocketTest, public testing::WithParamInterface<EarlyIdentifiedRow> {};

// OBS confirms an Identify only: an Identified ahead of the Hello fails the
// connect, and no Identify is sent for the Hello behind it.
TEST_P(ObsEarlyIdentified, IdentifiedBeforeIdentifyFailsTheConnect) {
  const EarlyIdentifiedRow& row = GetParam();
  FakeObs::Options options;
  // Starts from an empty frame list, so the client receives just the messages of the row; a Hello
  // is among them only if the row lists it.
  options.hello_frames = FakeObs::Frames{};
  for (const auto& m : row.before_identify) options.hello_frames->wire.push_back(FakeObs::text_frame(m));
  options.hello_frames->one_write = row.one_write;
  FakeObs fake(options);
  auto connection = connect(fake);
  ASSERT_FALSE(connection.has_value()) << row.name;
  EXPECT_EQ(connection.error(), "OBS sent Identified before it was asked to identify") << row.name;
  EXPECT_TRUE(fake.wait_closed(1)) << row.name << ": the failed connect closes its socket";
  // Op 1 would be an Identify. A message without an op reads as -1 and passes.
  for (const auto& m : fake.journal()) EXPECT_NE(m.value("op", -1), 1) << row.name << ": " << m;
}

// The last row has no Hello at all. It must still fail with the text about the early Identified,
// not with the one about a missing Hello. With a single frame, its one_write makes no difference.
std::vector<EarlyIdentifiedRow> early_identified_rows() {
  const FakeObs::Options plain;
  return {
      {"IdentifiedHelloInOneWrite", {FakeObs::identified(), FakeObs::hello(plain)}, true},
      {"IdentifiedHelloApart", {FakeObs::identified(), FakeObs::hello(plain)}, false},
      {"IdentifiedAlone", {FakeObs::identified()}, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, ObsEarlyIdentified, testing::ValuesIn(early_identified_rows()), test::RowName{});

class ObsPairedAnswers : public ObsWebSocketTest, public testing::WithParamInterface<Burst> {};

// An answer belongs to the request whose id is the very text sent. Ahead of
// each true answer OBS writes look-alikes: the previous request's answer
// again, the id with a leading zero, with a leading blank, as a number.
TEST_P(ObsPairedAnswers, AnswersArePairedByTheExactIdSent) {
  const Burst& burst = GetParam();
  FakeObs fake;
  // Only on the fake's thread.
  auto previous = std::make_shared<std::optional<Json>>();
  // A raw script writes its own frames, which lets it send several answers to one request. For
  // other request types it returns nullopt and adds nothing.
  fake.raw_script([previous, one_write = burst.one_write](const Json& request) -> std::optional<FakeObs::Frames> {
    if (request.value("requestType", "") != "Echo") return std::nullopt;
    const std::string id = request["requestId"];
    // Answers a copy of the request whose id is replaced. The id is taken as Json so that it can
    // be a string or a number, and "which" records the variant, so a wrongly accepted answer shows
    // up in the result.
    auto answer = [&](Json id_field, const char* which) {
      Json as_sent = request;
      as_sent["requestId"] = std::move(id_field);
      FakeObs::Answer a;
      a.data = Json{{"answer", which}, {"n", request["requestData"]["n"]}};
      return FakeObs::response(as_sent, a);
    };
    FakeObs::Frames out;
    out.one_write = one_write;
    // The first request has no predecessor, so it gets four frames and each later one gets five.
    if (*previous) {
      FakeObs::Answer again;
      again.data = Json{{"answer", "repeated"}};
      out.wire.push_back(FakeObs::text_frame(FakeObs::response(**previous, again)));
    }
    // For the id "2" the order is "02", " 2", the number 2 and then "2". The true answer has to
    // come last, or the request would be finished before the look-alikes were read. std::stoull
    // throws if the id does not begin with a number, so this relies on the client using decimal
    // ids.
    for (const auto& look_alike : {answer("0" + id, "leading zero"), answer(" " + id, "leading blank"),
                                   answer(std::stoull(id), "number"), answer(id, "true")}) {
      out.wire.push_back(FakeObs::text_frame(look_alike));
    }
    *previous = request;
    return out;
  });
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  testing::internal::CaptureStderr();
  std::vector<std::string> ids;
  std::vector<std::string> answers;
  for (int n = 0; n < 3; ++n) {
    auto answer = run((*connection)->request("Echo", Json{{"n", n}}));
    // An error is stored as text in the same list, so a failed request appears in the comparison
    // below.
    answers.push_back(answer ? json::dump(*answer) : answer.error());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"answer":"true","n":0})", R"({"answer":"true","n":1})",
                                               R"({"answer":"true","n":2})"}))
      << burst.name;
  // The ids are read back from what the fake received, so the expected log does not assume where
  // the client starts counting.
  for (const auto& r : fake.journal()) {
    if (r.value("op", -1) == 6) ids.push_back(r["d"]["requestId"]);
  }
  ASSERT_EQ(ids.size(), 3u);
  std::string expected;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<std::string> shown;
    // From the second request on, the repeated answer to the previous one is the first to be
    // logged.
    if (i > 0) shown.push_back(json::dump(Json(ids[i - 1])));
    shown.push_back(json::dump(Json("0" + ids[i])));
    shown.push_back(json::dump(Json(" " + ids[i])));
    // The numeric variant is logged as JSON without quotes, so the bare id is used here where the
    // others are dumped as strings. In all, the log has 3 + 4 + 4 = 11 lines.
    shown.push_back(ids[i]);
    for (const auto& id : shown) {
      expected += fmt::format(
          "[OBS] Ignoring an answer that matches no waiting request (requestId {}, requestType \"Echo\")\n", id);
    }
  }
  EXPECT_EQ(err, expected) << burst.name;
}

INSTANTIATE_TEST_SUITE_P(Bursts, ObsPairedAnswers, testing::ValuesIn(kBursts), test::RowName{});

// A server that floods answers to nothing gets a bounded number of lines.
TEST_F(ObsWebSocketTest, StrayAnswersAreLoggedUpToALimit) {
  FakeObs fake;
  fake.raw_script([](const Json& request) -> std::optional<FakeObs::Frames> {
    if (request.value("requestType", "") != "Echo") return std::nullopt;
    FakeObs::Frames out;
    // Sends more strays than the client logs one by one. The true answer follows them, so once the
    // request completes they have already been read.
    for (int n = 0; n < 30; ++n) {
      Json stray = request;
      stray["requestId"] = fmt::format("stray-{}", n);
      out.wire.push_back(FakeObs::text_frame(FakeObs::response(stray, FakeObs::Answer{})));
    }
    out.wire.push_back(FakeObs::text_frame(FakeObs::response(request, FakeObs::Answer{})));
    return out;
  });
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  testing::internal::CaptureStderr();
  auto answer = run((*connection)->request("Echo"));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::vector<std::string> lines;
  // Splits the captured text at each newline; a last piece without a newline would not be counted.
  for (std::size_t at = 0, next = 0; (next = err.find('\n', at)) != std::string::npos; at = next + 1) {
    lines.push_back(err.substr(at, next - at));
  }
  // The 21 lines are one each for stray-0 to stray-19 and a single closing notice. The remaining
  // ten strays add no lines of their own.
  ASSERT_EQ(lines.size(), 21u) << err;
  EXPECT_EQ(lines[19],
            R"([OBS] Ignoring an answer that matches no waiting request (requestId "stray-19", requestType "Echo"))");
  EXPECT_EQ(lines[20], "[OBS] Ignoring further answers that match no waiting request without a line for each");
}

// A server that accepts the socket but never says Hello holds no connect
// (and with it the write lock of OBS_CLIENT) for longer than 5 s.
TEST_F(ObsWebSocketTest, NoHelloFailsTheConnectAfterFiveSeconds) {
  FakeObs::Options silent;
  silent.send_hello = false;
  FakeObs fake(silent);
  const auto start = std::chrono::steady_clock::now();
  auto connection = connect(fake);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), "OBS sent no Hello within 5 s");
  // Only the lower bound is checked, which shows that the client really waited; a slow machine
  // cannot make it fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

// An unanswered request ends after 30 s, so a reader of OBS_CLIENT lets go.
TEST_F(ObsWebSocketTest, AnUnansweredRequestFailsAfterThirtySecondsAndReleasesTheReadLock) {
  FakeObs fake;
  fake.script([](const std::string&, const Json&) -> std::optional<FakeObs::Answer> { return std::nullopt; });
  auto connection = connect(fake);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  AsyncSharedMutex holder;
  // The closure captures by reference and must outlive its coroutine, which holds because run()
  // blocks until the coroutine is done. The shared lock is a local of the coroutine, so it is held
  // for the whole wait and released when the coroutine returns, on an error too.
  auto reader = [&]() -> asio::awaitable<std::expected<Json, std::string>> {
    auto lock = co_await holder.lock_shared();
    co_return co_await (*connection)->request("Hang");
  };
  const auto start = std::chrono::steady_clock::now();
  auto answer = run(reader());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "OBS did not answer Hang within 30 s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);
  // An exclusive lock can be taken only when no reader is left, so success shows that the time-out
  // let the shared lock go.
  EXPECT_TRUE(holder.try_lock()) << "the read lock was released";
  holder.unlock();
}

TEST(ObsError, DisplayAndDebugTexts) {
  struct Row {
    const char* name;
    OBSError error;
    const char* display;
    const char* debug;
  };
  // The display text keeps quotes, newline and backslash as they are, while the debug text quotes
  // and escapes them. The two kinds without a message have a debug text without parentheses,
  // whereas an empty message still shows as ("").
  const std::vector<Row> rows{
      {"connection", OBSError::connection("Failed to connect to OBS: refused"),
       "Connection error: Failed to connect to OBS: refused", R"(Connection("Failed to connect to OBS: refused"))"},
      {"escapes", OBSError::request("a \"b\"\nc\\"), "Request error: a \"b\"\nc\\", R"(Request("a \"b\"\nc\\"))"},
      {"empty", OBSError::request(""), "Request error: ", R"(Request(""))"},
      {"authentication", OBSError::authentication("x"), "Authentication error: x", R"(Authentication("x"))"},
      {"scene", OBSError::scene_not_found("S"), "Scene not found: S", R"(SceneNotFound("S"))"},
      {"source", OBSError::source_not_found("S"), "Source not found: S", R"(SourceNotFound("S"))"},
      {"filter", OBSError::filter_not_found("F"), "Filter not found: F", R"(FilterNotFound("F"))"},
      {"not connected", OBSError::not_connected(), "Not connected to OBS", "NotConnected"},
      {"not available", OBSError::obs_not_available(), "OBS is not running or WebSocket plugin is not enabled",
       "OBSNotAvailable"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.display(), row.display) << row.name;
    EXPECT_EQ(row.error.debug(), row.debug) << row.name;
  }
}

struct VersionRow {
  const char* name;
  const char* input;
  const char* text;  // nullptr: refused
  const char* debug;
};

class ObsVersions : public testing::TestWithParam<VersionRow> {};

TEST_P(ObsVersions, SemanticVersionTexts) {
  const VersionRow& row = GetParam();
  auto parsed = SemanticVersion::parse(row.input);
  // A row without a text expects a refusal. The error must quote the input unchanged, and the
  // debug column is not used.
  if (!row.text) {
    ASSERT_FALSE(parsed.has_value()) << row.input;
    EXPECT_EQ(parsed.error(), "invalid semantic version \"" + std::string(row.input) + "\"");
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << row.input;
  EXPECT_EQ(parsed->text(), row.text);
  EXPECT_EQ(parsed->debug(), row.debug);
}

// A hyphen starts the pre-release and a plus the build metadata, so "1.0.0-beta+exp.sha.5" splits
// into "beta" and "exp.sha.5". The debug text names either part only when it is present. A leading
// zero is refused both in "05.5.2" and in the numeric pre-release "01".
INSTANTIATE_TEST_SUITE_P(
    Rows, ObsVersions,
    testing::Values(VersionRow{"Plain", "5.5.2", "5.5.2", "Version { major: 5, minor: 5, patch: 2 }"},
                    VersionRow{"TwoDigitMajor", "30.2.3", "30.2.3", "Version { major: 30, minor: 2, patch: 3 }"},
                    VersionRow{"PreRelease", "5.6.0-rc.1", "5.6.0-rc.1",
                               R"(Version { major: 5, minor: 6, patch: 0, pre: "rc.1" })"},
                    VersionRow{"BuildMetadata", "5.1.0+git.abc", "5.1.0+git.abc",
                               R"(Version { major: 5, minor: 1, patch: 0, build: "git.abc" })"},
                    VersionRow{"PreReleaseAndBuild", "1.0.0-beta+exp.sha.5", "1.0.0-beta+exp.sha.5",
                               R"(Version { major: 1, minor: 0, patch: 0, pre: "beta", build: "exp.sha.5" })"},
                    VersionRow{"NoPatch", "5.5", nullptr, nullptr},
                    VersionRow{"LeadingZero", "05.5.2", nullptr, nullptr},
                    VersionRow{"EmptyPreRelease", "5.5.2-", nullptr, nullptr},
                    VersionRow{"NumericPreReleaseWithLeadingZero", "5.5.2-01", nullptr, nullptr},
                    VersionRow{"NotANumber", "5.x.2", nullptr, nullptr}, VersionRow{"Empty", "", nullptr, nullptr}),
    test::RowName{});

TEST(ObsRecords, KeysInTheirOrderAndNoPassword) {
  // The password is set here on purpose: the JSON must keep the key but write null, so the value
  // does not leave through this record.
  OBSConnectionConfig config{"10.0.0.2", 4456, std::string("secret")};
  EXPECT_EQ(json::dump(config.to_json()), R"({"host":"10.0.0.2","port":4456,"password":null})");
  EXPECT_EQ(
      json::dump(OBSConnectionStatus{}.to_json()),
      R"({"is_connected":false,"is_connecting":false,"last_error":null,"obs_version":null,"websocket_version":null})");
  // Differs from the default status above only in last_error; both flags stay false and both
  // versions null.
  EXPECT_EQ(
      json::dump(connection_lost_status().to_json()),
      R"({"is_connected":false,"is_connecting":false,"last_error":"Connection lost","obs_version":null,"websocket_version":null})");
}

}  // namespace
}  // namespace lumisk::obs
