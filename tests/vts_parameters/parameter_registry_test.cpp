// The registry, the request builders and the batch operations as the
// sources call them, against an application whose events are recorded.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/app_handle.h"
#include "support/row_name.h"
#include "vts_parameters/core/batch_operations.h"
#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_operations.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

// Records payloads; refuses the deliveries whose 0-based numbers are listed.
class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(std::vector<std::size_t> refused = {}) : m_refused(std::move(refused)) {}

  // Each attempt takes the next number before the refusal check, so a refused delivery uses one up
  // as well. With {0} the first attempt fails and a retry, now number 1, goes through. Refused
  // payloads are not recorded, so events() holds just what was accepted, each as the event name, a
  // space and the JSON text.
  std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(m_mutex);
    const std::size_t number = m_count++;
    for (auto n : m_refused) {
      if (n == number) return std::unexpected(std::string("window closed"));
    }
    m_events.push_back(std::string(event) + " " + payload_json);
    return {};
  }

  // Returns a copy made under the lock, so a test can compare it without holding the mutex that
  // deliver needs.
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::size_t> m_refused;
  std::size_t m_count = 0;
  std::vector<std::string> m_events;
};

// The member order matters: sink is initialised before app because the options for app take a copy
// of that pointer. The fixture keeps its own reference so that a test can read the recorded events
// while app uses the same sink.
struct Fixture {
  explicit Fixture(std::vector<std::size_t> refused = {})
      : sink(std::make_shared<RecordingSink>(std::move(refused))), app(AppHandle::Options{"/nonexistent", sink, 1}) {}
  std::shared_ptr<RecordingSink> sink;
  AppHandle app;
  Shared<VTSParameterManager> manager = create_parameter_manager();
};

// Fills the explanation with "e" and the default with 0, whatever the range is, so tests vary just
// the name and the limits.
CustomParameter definition(std::string name, double min = 0, double max = 1) { return {name, "e", min, max, 0}; }

// The payload comes from the same builder the operations use, so this shows that a request was
// sent for the given definition. The exact JSON text is pinned separately by
// PayloadsHaveSortedKeys.
std::string create_event(const std::string& name, double min = 0, double max = 1) {
  return "vts_parameter_request " + json::dump(create_parameter_request(definition(name, min, max)));
}

// Written by hand, independent of the builder. The name is pasted in without JSON escaping, so it
// must hold no quotes, backslashes or control characters.
std::string delete_event(const std::string& name) {
  return R"(vts_parameter_request {"data":{"parameter_name":")" + name + R"("},"type":"delete_custom_parameter"})";
}

// Copies the names inside the callback, so the result does not refer to the state afterwards. They
// come in the map's own order, not in order of registration, and the tests compare against sorted
// lists.
std::vector<std::string> custom_names(const Shared<VTSParameterManager>& manager) {
  return with_parameter_state(manager, [](const ParameterManagerState& state) {
    std::vector<std::string> names;
    for (const auto& [name, _] : state.custom_parameters) names.push_back(name);
    return names;
  });
}

// Writes straight into active_parameters, as if VTube Studio had reported the name. Neither
// custom_parameters nor last_sync changes, which lets a test set up a name that is known but was
// not registered here.
void list_in_vts(const Shared<VTSParameterManager>& manager, const std::string& name) {
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    state.active_parameters[name] = VTSParameter{name, "VTube Studio", 0, -1, 1, 0};
  });
}

// ---- registry ----

TEST(Registry, ExistsIsExactAndCoversBothMaps) {
  // One name sits in each map. The two failing lookups differ from a stored name by letter case or
  // by a leading blank, so lookups must neither fold case nor trim.
  Fixture f;
  list_in_vts(f.manager, "FaceAngleX");
  register_custom_parameter(f.manager, definition("LMSK_A"));
  EXPECT_TRUE(parameter_exists(f.manager, "FaceAngleX"));
  EXPECT_TRUE(parameter_exists(f.manager, "LMSK_A"));
  EXPECT_FALSE(parameter_exists(f.manager, "faceanglex"));
  EXPECT_FALSE(parameter_exists(f.manager, " LMSK_A"));
}

TEST(Registry, RegisterReplacesAndUnregisterAnswersWhetherRemoved) {
  Fixture f;
  register_custom_parameter(f.manager, definition("P", 0, 1));
  // The second registration of P takes the place of the whole definition, so the range read back
  // is -5 to 5 and not 0 to 1.
  register_custom_parameter(f.manager, definition("P", -5, 5));
  auto stored =
      with_parameter_state(f.manager, [](const ParameterManagerState& s) { return s.custom_parameters.at("P"); });
  EXPECT_EQ(stored, definition("P", -5, 5));
  // Plain registration leaves last_sync unset. A successful create_custom_parameter does set it,
  // as the CreateOperation test checks.
  EXPECT_FALSE(with_parameter_state(f.manager, [](const ParameterManagerState& s) { return s.last_sync.has_value(); }));

  EXPECT_FALSE(unregister_custom_parameter(f.manager, "Q"));
  // True is returned just once, for the call that removes the entry. The batch delete test relies
  // on the same distinction when a name occurs twice.
  EXPECT_TRUE(unregister_custom_parameter(f.manager, "P"));
  EXPECT_FALSE(unregister_custom_parameter(f.manager, "P"));
  EXPECT_TRUE(custom_names(f.manager).empty());
}

TEST(Registry, CreateParameterManagerStoresGivenOrDefaultConfig) {
  ParameterManagerConfig custom{5, 7, false, {0, 2}};
  auto given = create_parameter_manager(custom);
  auto defaulted = create_parameter_manager();
  // The lambda returns by value, so the comparison works on a copy of the stored config.
  EXPECT_EQ(given->lock()->config()->with([](auto& c) { return c; }), custom);
  EXPECT_EQ(defaulted->lock()->config()->with([](auto& c) { return c; }), ParameterManagerConfig{});
}

// ---- request payloads: every object with sorted keys ----

TEST(Requests, PayloadsHaveSortedKeys) {
  // The text is compared in full, so key order and number format both count: keys are alphabetical
  // rather than in the order of the struct, and a whole double such as 1 is written as 1.0.
  EXPECT_EQ(json::dump(create_parameter_request({"P", "why", -1, 1, 0.5})),
            R"({"data":{"default_value":0.5,"explanation":"why","max":1.0,"min":-1.0,"parameter_name":"P"},)"
            R"("type":"create_custom_parameter"})");
  EXPECT_EQ(json::dump(delete_parameter_request("P")),
            R"({"data":{"parameter_name":"P"},"type":"delete_custom_parameter"})");
  EXPECT_EQ(json::dump(parameter_list_request()), R"({"data":{},"type":"get_parameter_list"})");
}

// Pairs one request shape with the exact text expected for the two values fixed in
// WritesTheSendersForm. Changing those values means changing the expected text of each row.
struct InjectShapeCase {
  std::string name;
  InjectRequest shape;
  std::string expected;
};

class InjectShapes : public ::testing::TestWithParam<InjectShapeCase> {};

TEST_P(InjectShapes, WritesTheSendersForm) {
  // A has neither weight nor face flag and B has both, so each shape shows how it writes a missing
  // and a given field. The tree and the direct text writer must both match the literal.
  const std::vector<ParameterValue> values{{"A", 0.5, std::nullopt, std::nullopt}, {"B", 1, 0.25, true}};
  EXPECT_EQ(json::dump(inject_request(values, GetParam().shape)), GetParam().expected);
  EXPECT_EQ(inject_request_text(values, GetParam().shape), GetParam().expected);
}

// The text written without the tree is the tree's text, for values that
// take every branch of the writer: no values, escapes and text that is not
// UTF-8 in ids, numbers that are no JSON number, signed zeros, extremes.
TEST_P(InjectShapes, TextWithoutTheTreeIsTheTreesText) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The rows are an empty list, an id with a quote, backslash, newline and control characters next
  // to negative zeros, and an id with a valid two-byte character followed by two invalid bytes,
  // next to NaN. The last row has 1e300, the smallest positive double 5e-324, and 0.1 + 0.2, which
  // needs 17 significant digits to read back unchanged.
  const std::vector<std::vector<ParameterValue>> lists{
      {},
      {{"quote\"back\\slash\ncontrol\x01\x1f", -0.0, -0.0, false}},
      {{"caf\xc3\xa9 \xff\xfe", std::nan(""), std::nan(""), std::nullopt}, {"", inf, -inf, true}},
      {{"LMSK_A", 1e300, 5e-324, std::nullopt},
       {"LMSK_B", 0.1 + 0.2, std::nullopt, false},
       {"LMSK_C", -123456789.0, 1.0, true}},
  };
  // The two writers are compared with each other, not with a literal. What a NaN or an invalid
  // byte turns into is left open here; a change to one writer has to be made in the other as well.
  for (const auto& values : lists) {
    EXPECT_EQ(inject_request_text(values, GetParam().shape), json::dump(inject_request(values, GetParam().shape)));
  }
}

// The face_found under data comes from the shape and is separate from the one in each value.
// Omitted drops the mode key altogether instead of writing null. The Full form writes missing
// fields as null, while Weighted writes 1.0 for A's missing weight and leaves out the face flag,
// even for B where it is true.
INSTANTIATE_TEST_SUITE_P(
    Requests, InjectShapes,
    ::testing::Values(
        InjectShapeCase{
            "SourceValuesWithMode",
            {InjectType::InjectParameterValues, false, InjectMode::Set, InjectValueForm::Full},
            R"({"data":{"face_found":false,"mode":"set","parameter_values":[)"
            R"({"face_found":null,"id":"A","value":0.5,"weight":null},)"
            R"({"face_found":true,"id":"B","value":1.0,"weight":0.25}]},"type":"inject_parameter_values"})"},
        InjectShapeCase{
            "SourceValuesWithoutMode",
            {InjectType::InjectParameterValues, false, InjectMode::Omitted, InjectValueForm::Full},
            R"({"data":{"face_found":false,"parameter_values":[)"
            R"({"face_found":null,"id":"A","value":0.5,"weight":null},)"
            R"({"face_found":true,"id":"B","value":1.0,"weight":0.25}]},"type":"inject_parameter_values"})"},
        InjectShapeCase{"MonitorData",
                        {InjectType::InjectParameterData, true, InjectMode::Set, InjectValueForm::Full},
                        R"({"data":{"face_found":true,"mode":"set","parameter_values":[)"
                        R"({"face_found":null,"id":"A","value":0.5,"weight":null},)"
                        R"({"face_found":true,"id":"B","value":1.0,"weight":0.25}]},"type":"inject_parameter_data"})"},
        InjectShapeCase{"WeightedElements",
                        {InjectType::InjectParameterValues, false, InjectMode::Set, InjectValueForm::Weighted},
                        R"({"data":{"face_found":false,"mode":"set","parameter_values":[)"
                        R"({"id":"A","value":0.5,"weight":1.0},{"id":"B","value":1.0,"weight":0.25}]},)"
                        R"("type":"inject_parameter_values"})"}),
    test::RowName{});

// ---- the checked operations ----

TEST(InjectOperation, SendsOneDataRequestWithDefaultWeights) {
  Fixture f;
  // The elements carry face flags false and true, yet neither appears in the output; the single
  // face_found is the last argument of the call. The id " B " keeps its blanks: an id is rejected
  // for being blank, not trimmed.
  const std::vector<ParameterValue> values{{"A", 0.3, 0.25, false}, {" B ", 1, std::nullopt, true}};
  ASSERT_TRUE(inject_parameter_values(f.app, values, true));
  EXPECT_EQ(
      f.sink->events(),
      std::vector<std::string>{R"(vts_parameter_request {"data":{"face_found":true,"mode":"set","parameter_values":[)"
                               R"({"id":"A","value":0.3,"weight":0.25},{"id":" B ","value":1.0,"weight":1.0}]},)"
                               R"("type":"inject_parameter_data"})"});
}

struct BadInjectCase {
  std::string name;
  std::vector<ParameterValue> values;
  std::string expected;
};

class InjectChecks : public ::testing::TestWithParam<BadInjectCase> {};

// Several rows have a valid element before the bad one. That nothing is recorded shows that the
// whole list is checked before the request is sent.
TEST_P(InjectChecks, FailsOnTheFirstBadElementAndSendsNothing) {
  Fixture f;
  auto result = inject_parameter_values(f.app, GetParam().values, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().expected);
  EXPECT_TRUE(f.sink->events().empty());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Elements are checked in list order, and within an element the id comes before the value.
// IdBeforeValue has both faults in one element and reports the id; EarlierBadValueWins has NaN at
// index 0 and an empty id at index 1 and reports the value. UnicodeBlankId consists of an
// ideographic space and a no-break space, so blank means more than ASCII whitespace.
INSTANTIATE_TEST_SUITE_P(
    InjectOperation, InjectChecks,
    ::testing::Values(
        BadInjectCase{"BlankSecondId", {{"A", 1, {}, {}}, {"  ", 1, {}, {}}}, "Parameter ID cannot be empty"},
        BadInjectCase{"UnicodeBlankId", {{"\u3000\u00a0", 1, {}, {}}}, "Parameter ID cannot be empty"},
        BadInjectCase{"NaNValue", {{"A", kNaN, {}, {}}}, "Parameter value must be finite"},
        BadInjectCase{"InfiniteValue", {{"A", 1, {}, {}}, {"B", -kInf, {}, {}}}, "Parameter value must be finite"},
        BadInjectCase{"IdBeforeValue", {{"", kNaN, {}, {}}}, "Parameter ID cannot be empty"},
        BadInjectCase{"EarlierBadValueWins", {{"A", kNaN, {}, {}}, {"", 1, {}, {}}}, "Parameter value must be finite"}),
    test::RowName{});

// An empty list has no element that could fail a check, so it succeeds and sends an empty array
// rather than being skipped.
TEST(InjectOperation, EmptyListStillSendsARequest) {
  Fixture f;
  ASSERT_TRUE(inject_parameter_values(f.app, {}, false));
  EXPECT_EQ(f.sink->events(),
            std::vector<std::string>{R"(vts_parameter_request {"data":{"face_found":false,"mode":"set",)"
                                     R"("parameter_values":[]},"type":"inject_parameter_data"})"});
}

TEST(InjectOperation, EmitFailureIsReturned) {
  Fixture f({0});
  auto result = inject_parameter_values(f.app, std::vector<ParameterValue>{{"A", 1, {}, {}}}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window closed");
}

TEST(CreateOperation, EmitFailureLeavesTheParameterUnregistered) {
  // Just delivery 0 is refused, so the first creation fails and the retry, delivery 1, is
  // accepted.
  Fixture f({0});
  auto failed = create_custom_parameter(f.app, f.manager, definition("P"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window closed");
  // Registration must follow a successful send. If the name were stored first, the retry below
  // would fail as already existing.
  EXPECT_TRUE(custom_names(f.manager).empty());
  // A retry goes through the whole creation again.
  ASSERT_TRUE(create_custom_parameter(f.app, f.manager, definition("P")));
  EXPECT_EQ(custom_names(f.manager), std::vector<std::string>{"P"});
  EXPECT_TRUE(with_parameter_state(f.manager, [](const ParameterManagerState& s) { return s.last_sync.has_value(); }));
  // The third call fails on the existence check before it sends anything, so the single recorded
  // event is that of the retry.
  EXPECT_EQ(create_custom_parameter(f.app, f.manager, definition("P")).error(), "Parameter 'P' already exists");
  EXPECT_EQ(f.sink->events(), std::vector<std::string>{create_event("P")});
}

// ---- batch create and delete ----

struct Captured {
  std::string out;
  template <class F>
  auto run(F&& f) {
    ::testing::internal::CaptureStdout();
    // The result is held in a variable so that the capture can end before it is returned.
    // GoogleTest allows one stdout capture at a time, so calls to run must not be nested.
    auto result = f();
    // Each run overwrites out, so a test has to check the text before it starts another run.
    out = ::testing::internal::GetCapturedStdout();
    return result;
  }
};

TEST(BatchCreate, CreatesUnknownNamesAndSkipsKnownOnes) {
  Fixture f;
  list_in_vts(f.manager, "Listed");
  register_custom_parameter(f.manager, definition("Mine"));
  Captured log;
  // min > max is requested unchanged: the batch does not validate.
  auto result = log.run([&] {
    return create_parameters_batch_now(
        f.app, f.manager, {definition("New", 0, 1), definition("Listed"), definition("Mine"), definition("Bad", 1, 0)},
        "Audio");
  });
  ASSERT_TRUE(result);
  // The fields are created, skipped and deleted. New and Bad are created; Listed is skipped
  // through the VTube Studio list and Mine through the custom map, which gives 2, 2, 0.
  EXPECT_EQ(*result, (BatchOperationResult{2, 2, 0}));
  EXPECT_EQ(log.out,
            "[Audio] Creating 4 parameters in VTS\n"
            "[Audio] Parameter Listed already exists, skipping\n"
            "[Audio] Parameter Mine already exists, skipping\n"
            "[Audio] Controller toggled ON - 2 parameters created, 2 skipped\n");
  EXPECT_EQ(f.sink->events(), (std::vector<std::string>{create_event("New"), create_event("Bad", 1, 0)}));
  EXPECT_EQ(custom_names(f.manager), (std::vector<std::string>{"Bad", "Mine", "New"}));
  // The known VTube Studio list and last_sync are left alone.
  EXPECT_TRUE(with_parameter_state(
      f.manager, [](const ParameterManagerState& s) { return s.active_parameters.size() == 1 && !s.last_sync; }));
}

TEST(BatchCreate, SecondRunSkipsEverythingAndEmptyRunLogsZeros) {
  Fixture f;
  const std::vector<CustomParameter> set{definition("A"), definition("B")};
  // The first run is not captured, so log.out below holds the output of the second run alone.
  ASSERT_TRUE(create_parameters_batch_now(f.app, f.manager, set, "Time"));
  Captured log;
  auto again = log.run([&] { return create_parameters_batch_now(f.app, f.manager, set, "Time"); });
  EXPECT_EQ(*again, (BatchOperationResult{0, 2, 0}));
  EXPECT_EQ(
      log.out,
      "[Time] Creating 2 parameters in VTS\n[Time] Parameter A already exists, skipping\n"
      "[Time] Parameter B already exists, skipping\n[Time] Controller toggled ON - 0 parameters created, 2 skipped\n");
  EXPECT_EQ(f.sink->events().size(), 2u);

  auto empty = log.run([&] { return create_parameters_batch_now(f.app, f.manager, {}, "LoL"); });
  EXPECT_EQ(*empty, (BatchOperationResult{0, 0, 0}));
  EXPECT_EQ(log.out,
            "[LoL] Creating 0 parameters in VTS\n[LoL] Controller toggled ON - 0 parameters created, 0 skipped\n");
}

TEST(BatchCreate, EmitFailureStopsAtThatDefinition) {
  // A is delivery 0 and passes, B is delivery 1 and is refused, and C is not attempted. A stays
  // registered because nothing is rolled back, and the closing summary line is not logged.
  Fixture f({1});
  Captured log;
  auto result = log.run([&] {
    return create_parameters_batch_now(f.app, f.manager, {definition("A"), definition("B"), definition("C")},
                                       "Gamepad");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window closed");
  EXPECT_EQ(log.out, "[Gamepad] Creating 3 parameters in VTS\n");
  EXPECT_EQ(f.sink->events(), std::vector<std::string>{create_event("A")});
  EXPECT_EQ(custom_names(f.manager), std::vector<std::string>{"A"});
}

TEST(BatchDelete, SendsEveryNameAndCountsRegisteredOnes) {
  Fixture f({1});
  register_custom_parameter(f.manager, definition("A"));
  register_custom_parameter(f.manager, definition("B"));
  list_in_vts(f.manager, "A");
  Captured log;
  // The second delivery fails: ignored, and B is still unregistered.
  auto result = log.run([&] {
    return delete_parameters_batch_now(f.app, f.manager, {"A", "B", "Never", "A"}, "Hardware");
  });
  ASSERT_TRUE(result);
  // The count follows unregistering, not delivery. A and B are removed, while Never and the second
  // A find nothing to remove, so four names give 2. The events differ: attempts 0, 2 and 3 are
  // recorded and B's attempt 1 is not.
  EXPECT_EQ(*result, (BatchOperationResult{0, 0, 2}));
  EXPECT_EQ(log.out, "[Hardware] Controller toggled OFF - 2 parameters deleted\n");
  EXPECT_EQ(f.sink->events(), (std::vector<std::string>{delete_event("A"), delete_event("Never"), delete_event("A")}));
  EXPECT_TRUE(custom_names(f.manager).empty());
  // Deletion clears just the custom map. As the name still exists, a batch create would skip it
  // until it leaves the VTube Studio list.
  EXPECT_TRUE(parameter_exists(f.manager, "A"));  // still listed by VTube Studio
}

// Neither name is in the VTube Studio list, so unregistering makes both unknown again. Two
// creates, two deletes and two more creates make 6 events.
TEST(BatchDelete, CreatingAgainAfterDeletionRequestsEverything) {
  Fixture f;
  const std::vector<CustomParameter> set{definition("A"), definition("B")};
  ASSERT_TRUE(create_parameters_batch_now(f.app, f.manager, set, "Audio"));
  ASSERT_TRUE(delete_parameters_batch_now(f.app, f.manager, {"A", "B"}, "Audio"));
  auto again = create_parameters_batch_now(f.app, f.manager, set, "Audio");
  EXPECT_EQ(*again, (BatchOperationResult{2, 0, 0}));
  EXPECT_EQ(f.sink->events().size(), 6u);
}

// Returns a new vector, so the call inside co_await passes a temporary. The long name is stored on
// the heap, not inside the string object, so a memory checker can notice a use after it is freed.
std::vector<CustomParameter> one_definition() { return {definition("A_name_longer_than_the_short_string_buffer")}; }

TEST(BatchOperations, AwaitedFromACommandLikeCoroutine) {
  Fixture f;
  boost::asio::io_context io;
  // Awaited as a source's command awaits them, with temporaries in the
  // co_await expressions.
  auto done = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<BatchOperationResult> {
        // Temporaries in a co_await expression live until that whole expression ends, also across
        // a suspension. The batch operation may therefore use its arguments until it completes,
        // but not later.
        auto created = co_await create_parameters_batch(f.app, f.manager, one_definition(),
                                                        std::string("A tag longer than the short string buffer"));
        std::vector<std::string> names{"A_name_longer_than_the_short_string_buffer"};
        auto deleted = co_await delete_parameters_batch(f.app, f.manager, std::move(names), "Audio");
        co_return BatchOperationResult{created->created, created->skipped, deleted->deleted};
      },
      boost::asio::use_future);
  ::testing::internal::CaptureStdout();
  // The coroutine does not start before run is called, so the capture begun above gets all of its
  // output. An exception thrown inside it would come out of done.get().
  io.run();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done.get(), (BatchOperationResult{1, 0, 1}));
  EXPECT_EQ(log,
            "[A tag longer than the short string buffer] Creating 1 parameters in VTS\n"
            "[A tag longer than the short string buffer] Controller toggled ON - 1 parameters created, 0 skipped\n"
            "[Audio] Controller toggled OFF - 1 parameters deleted\n");
  EXPECT_EQ(f.sink->events(), (std::vector<std::string>{create_event("A_name_longer_than_the_short_string_buffer"),
                                                        delete_event("A_name_longer_than_the_short_string_buffer")}));
}

TEST(Registry, ConcurrentSourcesKeepEveryRegistration) {
  Fixture f;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop goes on changing it. The fixture is
    // captured by reference, which holds because the threads are joined before it is destroyed.
    threads.emplace_back([&, t] {
      std::vector<CustomParameter> set;
      // The prefix gives each thread its own names, from T0_0 to T7_49, so no creation fails as a
      // duplicate. The underscore keeps the thread and item numbers apart.
      for (int i = 0; i < kPerThread; ++i) set.push_back(definition("T" + std::to_string(t) + "_" + std::to_string(i)));
      for (int i = 0; i < kPerThread; ++i) {
        (void)create_custom_parameter(f.app, f.manager, set[i]);
        (void)inject_parameter_values(f.app, std::vector<ParameterValue>{{set[i].parameter_name, 0.5, {}, {}}}, false);
      }
    });
  }
  // All threads must be joined before the counts are read, or late registrations and events would
  // be missed.
  for (auto& thread : threads) thread.join();
  // 8 threads times 50 names give 400 registrations, and one create plus one inject per name give
  // 800 events. The threads discard their results, so a lost or failed operation shows up here as
  // a count that is too low.
  EXPECT_EQ(custom_names(f.manager).size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(f.sink->events().size(), static_cast<std::size_t>(2 * kThreads * kPerThread));
}

}  // namespace
}  // namespace lumisk
