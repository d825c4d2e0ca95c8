// The node executors of this engine, called directly with a node context.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <thread>

#include "graph/executor/graph_processor.h"
#include "graph/graph_fixtures.h"
#include "graph/nodes/node_registry.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;
using test::TestApp;

// Holds what a node executor needs when no engine is around it: an app, a shared graph, a stop
// signal and a list of what the node posts. A test loads the graph if the node reads it, makes a
// context with context() and passes it to execute(). The contexts' trigger function captures this
// object, so delayed work that may still post has to finish or be stopped before the object goes
// out of scope.
struct NodeRun {
  TestApp t;
  // Starts with no instances: an executor that looks up its node or its edges finds nothing until
  // a test fills the graph.
  Shared<MultiInstanceGraph> graph = std::make_shared<Guarded<MultiInstanceGraph>>();
  std::vector<std::pair<std::string, std::string>> posted;  // through the trigger function
  // The delay node posts from a runtime thread while the test thread reads, so both sides take
  // this lock around the list.
  std::mutex posted_mutex;

  // Handed to each context made here, so one fire() ends the waits of the delays started from this
  // object.
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  // Weak, so that this object does not keep the trigger alive itself: expired() then tells that
  // the last context holding it is gone.
  std::weak_ptr<const TriggerFn> last_trigger;  // of the last context made

  // The instance id is fixed to i1, so a graph meant for these contexts must name its instance i1
  // too. The JSON must be readable as a GraphNode. Without a trigger function the context gets a
  // null one, and last_trigger expires as soon as this call returns.
  NodeContext context(const Json& node, bool with_trigger_fn = true) {
    auto trigger = std::make_shared<const TriggerFn>(
        [this](const std::string& instance, const std::string& id) -> std::expected<void, std::string> {
          std::lock_guard lock(posted_mutex);
          posted.emplace_back(instance, id);
          return {};
        });
    last_trigger = trigger;
    return NodeContext{*json::read<GraphNode>(node), "i1", t.app, graph, with_trigger_fn ? trigger : nullptr, stop};
  }
  // Replaces the graph's content under its lock, not the shared pointer, so contexts made earlier
  // see the new graph as well.
  void use_graph(const Json& multi) {
    graph->with([&](MultiInstanceGraph& g) { g = *json::read<MultiInstanceGraph>(multi); });
  }
  // Throws on an unregistered type, so that a misspelt name in a test cannot pass for a node that
  // stopped. The call blocks until the executor's own task is done; work the node left running,
  // such as a delay's pause, goes on after it returns.
  NodeResult execute(const NodeContext& ctx) {
    auto executor = registry().get_executor(ctx.node.node_type);
    if (!executor) throw std::logic_error("not registered: " + ctx.node.node_type);
    return test::run_sync(t.app, executor->execute(ctx));
  }
  // Built on the first call and shared by the tests of this program, so executors found here
  // outlive any single NodeRun.
  static const NodeRegistry& registry() {
    static const NodeRegistry r = [] {
      NodeRegistry made;
      made.register_all_nodes();
      return made;
    }();
    return r;
  }
};

// Turns a result into one line that a table row can hold. Target ids keep their order and their
// duplicates, so {a, b} reads "targets: a b" and an empty list reads "targets:" with no blank
// behind it.
std::string describe(const NodeResult& r) {
  if (!r) return "error: " + r.error();
  switch (r->outcome()) {
    case NodeOutcome::Continue:
      return "continue";
    case NodeOutcome::Stop:
      return "stop";
    case NodeOutcome::Targets: {
      std::string out = "targets:";
      for (const auto& id : r->target_ids()) out += " " + id;
      return out;
    }
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

struct ActionCase {
  std::string name;
  // GoogleTest finds this function through the argument's type and uses it to name the row in its
  // messages instead of printing the whole struct.
  friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }
  std::string type;
  std::string data;
  std::string request;  // the "vts_request" payload, or empty for none
  std::string outcome;
};

class VtsActionNode : public ::testing::TestWithParam<ActionCase> {};

// Runs one executor on an empty graph, which is enough because these nodes work from their own
// data. A row without a request expects silence, which can go with "continue" (the node had
// nothing to send) or with an error.
TEST_P(VtsActionNode, BuildsOneRequest) {
  NodeRun run;
  const auto& c = GetParam();
  auto result = run.execute(run.context(test::node_json("n", c.type, Json::parse(c.data))));
  EXPECT_EQ(describe(result), c.outcome);
  const auto requests = run.t.sink->named("vts_request");
  if (c.request.empty()) {
    EXPECT_TRUE(requests.empty());
  } else {
    // Fatal on a mismatch, because the next line reads the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, c.request);
  }
  EXPECT_TRUE(run.t.sink->named("graph_node_triggered").empty()) << "the engine announces action nodes";
}

// The rows fix how each node treats odd data. A hotkey id that is missing or not text sends
// nothing, yet an empty one is sent; the effects preset reports a blank or missing id as an error.
// The move node needs at least one of its four numbers: a fade time alone, or a position given as
// text, sends nothing. Its fade is kept within 0 and 2 seconds, so 5 becomes 2.0 and -1 becomes
// 0.0, and whole numbers go out as fractions, so size 1 is written 1.0.
INSTANTIATE_TEST_SUITE_P(
    Graph, VtsActionNode,
    ::testing::Values(
        ActionCase{"Hotkey", "vts-hotkey-action", R"({"actionHotkeyId":"HK1"})",
                   R"({"type":"trigger_vts_hotkey","data":{"hotkey_id":"HK1"}})", "continue"},
        ActionCase{"HotkeyEmptyIdIsSent", "vts-hotkey-action", R"({"actionHotkeyId":""})",
                   R"({"type":"trigger_vts_hotkey","data":{"hotkey_id":""}})", "continue"},
        ActionCase{"HotkeyNumberIdIsAbsent", "vts-hotkey-action", R"({"actionHotkeyId":5})", "", "continue"},
        ActionCase{"ModelSelect", "vts-model-select", R"({"actionModelId":"M"})",
                   R"({"type":"trigger_vts_model_change","data":{"model_id":"M"}})", "continue"},
        ActionCase{"PositionPreset", "vts-model-position-preset", R"({"presetId":"p1"})",
                   R"({"type":"trigger_vts_model_position_preset","data":{"preset_id":"p1"}})", "continue"},
        ActionCase{"PositionPresetWithoutId", "vts-model-position-preset", R"({})", "", "continue"},
        ActionCase{"EffectsKeepsBlanks", "vts-effects-preset", R"({"presetId":" fx "})",
                   R"({"type":"trigger_vts_effects_preset","data":{"preset_id":" fx "}})", "continue"},
        ActionCase{"EffectsBlankId", "vts-effects-preset", R"({"presetId":"  "})", "",
                   "error: Effects preset ID is empty"},
        ActionCase{"EffectsWithoutId", "vts-effects-preset", R"({"label":"Glow"})", "",
                   "error: Effects preset node 'Glow' has no preset ID configured"},
        ActionCase{
            "MoveClampsFade", "vts-model-position", R"({"positionX":0.5,"fadeTime":5})",
            R"({"type":"trigger_vts_model_move","data":{"timeInSeconds":2.0,"valuesAreRelativeToModel":true,"positionX":0.5}})",
            "continue"},
        ActionCase{
            "MoveNegativeFade", "vts-model-position", R"({"rotation":-10,"fadeTime":-1})",
            R"({"type":"trigger_vts_model_move","data":{"timeInSeconds":0.0,"valuesAreRelativeToModel":true,"rotation":-10.0}})",
            "continue"},
        ActionCase{
            "MoveAllFour", "vts-model-position", R"({"size":1,"rotation":2,"positionY":3,"positionX":4})",
            R"({"type":"trigger_vts_model_move","data":{"timeInSeconds":0.0,"valuesAreRelativeToModel":true,"positionX":4.0,"positionY":3.0,"rotation":2.0,"size":1.0}})",
            "continue"},
        ActionCase{"MoveOnlyFade", "vts-model-position", R"({"fadeTime":1})", "", "continue"},
        ActionCase{"MoveTextValue", "vts-model-position", R"({"positionX":"0.5"})", "", "continue"}),
    test::RowName{});

// The refusal stays in force for all three runs. Each executor puts its own words before the
// sink's reason, so the error tells which action failed as well as why.
TEST(GraphNodes, FailedEmitIsTheRunsError) {
  NodeRun run;
  run.t.sink->refuse("window gone");
  EXPECT_EQ(
      describe(run.execute(run.context(test::node_json("n", "vts-hotkey-action", Json{{"actionHotkeyId", "H"}})))),
      "error: Failed to trigger VTS hotkey: window gone");
  EXPECT_EQ(describe(run.execute(run.context(test::node_json("n", "vts-model-position", Json{{"size", 1}})))),
            "error: Failed to move VTS model: window gone");
  EXPECT_EQ(describe(run.execute(run.context(test::node_json("n", "manual-trigger")))),
            "error: Failed to emit node triggered event: window gone");
}

// The node event's payload is written as text: it must be exactly the text of
// the same payload built as a value, whatever the ids and labels hold.
struct NodeEventCase {
  std::string name;
  friend void PrintTo(const NodeEventCase& c, std::ostream* os) { *os << c.name; }
  std::string instance_id;
  std::string node_id;
  std::optional<std::string> label;  // none: the type's default label
  std::string type;
  std::string text;  // the payload as delivered
};

class NodeEventText : public ::testing::TestWithParam<NodeEventCase> {};

// Compares the payload twice: with the serializer's output for the same four values, so the two
// ways of writing cannot drift apart, and with a literal, so they cannot change together
// unnoticed.
TEST_P(NodeEventText, IsTheTextOfTheBuiltPayload) {
  NodeRun run;
  const auto& c = GetParam();
  Json data = Json::object();
  // An empty label is still a label and stays empty; only a missing one gives the default, as
  // "counter" gives "counter Node".
  if (c.label) data["label"] = *c.label;
  NodeContext ctx = run.context(test::node_json(c.node_id, c.type, data));
  // context() puts in i1, so the row's own instance id has to replace it before the event is
  // emitted.
  ctx.instance_id = c.instance_id;
  ASSERT_TRUE(ctx.emit_node_event());
  Json built = Json::object();
  built["instanceId"] = c.instance_id;
  built["nodeId"] = c.node_id;
  built["nodeLabel"] = ctx.node.get_label();
  built["nodeType"] = c.type;
  const auto events = run.t.sink->named("graph_node_triggered");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json::dump(built));
  EXPECT_EQ(events[0].payload, c.text);
}

// Strings holding a zero byte are built with an explicit length, since a plain literal would end
// there. Control characters below 0x20 are escaped, while 0x7f passes unchanged. Bad UTF-8 gives
// one replacement character for each byte that cannot be decoded: the cut-off \xc3 gives one, and
// the three bytes of an encoded surrogate give three.
INSTANTIATE_TEST_SUITE_P(
    GraphNodes, NodeEventText,
    ::testing::Values(
        NodeEventCase{"Plain", "i1", "n", "Wave", "manual-trigger",
                      R"({"instanceId":"i1","nodeId":"n","nodeLabel":"Wave","nodeType":"manual-trigger"})"},
        NodeEventCase{"DefaultLabel", "i1", "n", std::nullopt, "counter",
                      R"({"instanceId":"i1","nodeId":"n","nodeLabel":"counter Node","nodeType":"counter"})"},
        NodeEventCase{"Empty", "", "", "", "", R"({"instanceId":"","nodeId":"","nodeLabel":"","nodeType":""})"},
        NodeEventCase{"QuotesAndBackslashes", R"(i"1)", R"(a\b)", R"("quoted" \n)", R"(t\)",
                      R"({"instanceId":"i\"1","nodeId":"a\\b","nodeLabel":"\"quoted\" \\n","nodeType":"t\\"})"},
        NodeEventCase{"ControlCharacters", std::string("i\x01", 2), std::string("a\0b", 3), "tab\there\nline\r",
                      "\b\f\x1f\x7f",
                      "{\"instanceId\":\"i\\u0001\",\"nodeId\":\"a\\u0000b\",\"nodeLabel\":\"tab\\there\\nline\\r\","
                      "\"nodeType\":\"\\b\\f\\u001f\x7f\"}"},
        NodeEventCase{"NonAscii", "Stream é", "ノード", "🎉 Wave", "ÉVA",
                      R"({"instanceId":"Stream é","nodeId":"ノード","nodeLabel":"🎉 Wave","nodeType":"ÉVA"})"},
        NodeEventCase{"InvalidUtf8", "i\xff", "n\xc3", "l\xed\xa0\x80", "t",
                      "{\"instanceId\":\"i\xEF\xBF\xBD\",\"nodeId\":\"n\xEF\xBF\xBD\",\"nodeLabel\":"
                      "\"l\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"nodeType\":\"t\"}"}),
    test::RowName{});

struct CounterCase {
  std::string name;
  friend void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }
  std::string data;
  // Its length also sets how often the node runs.
  std::vector<std::string> outcomes;
  std::vector<std::uint64_t> counts;  // currentCount in each event
};

class CounterNodeRuns : public ::testing::TestWithParam<CounterCase> {};

// The context is made anew from the same JSON before each run, so a count that goes on from run to
// run can only come from the node stored in the graph. That is why the graph must hold node c in
// instance i1.
TEST_P(CounterNodeRuns, CountsInTheLiveGraph) {
  NodeRun run;
  const Json node = test::node_json("c", "counter", Json::parse(GetParam().data));
  run.graph->with([&](MultiInstanceGraph& g) {
    g = *json::read<MultiInstanceGraph>(test::multi_graph_json({test::instance_json("i1", "I", true, {node})}));
  });
  std::vector<std::string> outcomes;
  for (std::size_t i = 0; i < GetParam().outcomes.size(); ++i)
    outcomes.push_back(describe(run.execute(run.context(node))));
  EXPECT_EQ(outcomes, GetParam().outcomes);
  std::vector<std::uint64_t> counts;
  // The events carry the count after the run, so a run that reached its target shows 0, not the
  // target.
  for (const auto& e : run.t.sink->named("graph_node_data_updated")) counts.push_back(e.json()["currentCount"]);
  EXPECT_EQ(counts, GetParam().counts);
}

// With a target of 3 the runs count 1, 2, then reach 3, let the flow pass and reset to 0, and the
// fourth run starts again at 1. A missing target lets each run pass, and so does 0. A count of 10
// is already above 3 and passes at once. The target 3.0 is not a whole-number value and is treated
// as missing; taken as 3, the first run would have stopped.
INSTANTIATE_TEST_SUITE_P(
    Graph, CounterNodeRuns,
    ::testing::Values(
        CounterCase{"TargetThree", R"({"targetCount":3})", {"stop", "stop", "continue", "stop"}, {1, 2, 0, 1}},
        CounterCase{"DefaultTarget", R"({})", {"continue", "continue"}, {0, 0}},
        CounterCase{"TargetZero", R"({"targetCount":0})", {"continue"}, {0}},
        CounterCase{"AboveTarget", R"({"targetCount":3,"currentCount":10})", {"continue"}, {0}},
        CounterCase{"FractionalTargetIsDefault", R"({"targetCount":3.0})", {"continue"}, {0}},
        // At the largest count it saturates, reaches the target and resets,
        // where a wrap to 0 would hold the flow back.
        CounterCase{"Saturates",
                    R"({"targetCount":18446744073709551615,"currentCount":18446744073709551615})",
                    {"continue"},
                    {0}}),
    test::RowName{});

// The graph is empty, so there is no stored count to raise: the node holds the flow back and emits
// no event at all.
TEST(GraphNodes, CounterWithoutItsNodeStops) {
  NodeRun run;
  EXPECT_EQ(describe(run.execute(run.context(test::node_json("c", "counter")))), "stop");
  EXPECT_TRUE(run.t.sink->all().empty());
}

// A single edge makes the random choice predictable. The target x is named by the edge alone and
// is no node of the graph, so the choice comes from the edges. A node with no edges stops instead
// of returning an empty target list.
TEST(GraphNodes, RandomPicksAConnectedTarget) {
  NodeRun run;
  using test::edge_json;
  using test::node_json;
  run.graph->with([&](MultiInstanceGraph& g) {
    g = *json::read<MultiInstanceGraph>(test::multi_graph_json({test::instance_json(
        "i1", "I", true, {node_json("r", "random"), node_json("lone", "random")}, {edge_json("e1", "r", "x")})}));
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(describe(run.execute(run.context(node_json("r", "random")))), "targets: x");
  EXPECT_EQ(describe(run.execute(run.context(node_json("lone", "random")))), "stop");
}

// The node hands its targets to the trigger function and then returns "stop", so an engine would
// not follow the same edges a second time. Targets keep the order of the edges and are not merged:
// e1 and e3 both lead to a, so a is posted twice.
TEST(GraphNodes, ManualTriggerPostsItsTargetsAndStops) {
  NodeRun run;
  using test::edge_json;
  using test::node_json;
  run.graph->with([&](MultiInstanceGraph& g) {
    g = *json::read<MultiInstanceGraph>(test::multi_graph_json(
        {test::instance_json("i1", "I", true, {node_json("m", "manual-trigger")},
                             {edge_json("e1", "m", "a"), edge_json("e2", "m", "b"), edge_json("e3", "m", "a")})}));
  });
  EXPECT_EQ(describe(run.execute(run.context(node_json("m", "manual-trigger")))), "stop");
  EXPECT_EQ(run.posted, (std::vector<std::pair<std::string, std::string>>{{"i1", "a"}, {"i1", "b"}, {"i1", "a"}}));
  EXPECT_EQ(run.t.sink->named("graph_node_triggered").size(), 1u);
  EXPECT_TRUE(run.t.sink->named("graph_edge_triggered").empty());
}

// A delay d with one edge to t.
Json delay_into_t() {
  return test::multi_graph_json(
      {test::instance_json("i1", "I", true, {test::node_json("d", "delay")}, {test::edge_json("e1", "d", "t")})});
}

// The executor returns at once and leaves the pause to a background task, so the list must be
// empty right after the run and filled later.
TEST(GraphNodes, DelayPostsItsTargetsAfterThePause) {
  NodeRun run;
  using test::node_json;
  run.use_graph(delay_into_t());
  const auto start = std::chrono::steady_clock::now();
  // Long enough that a test thread woken late still looks before the post.
  EXPECT_EQ(describe(run.execute(run.context(node_json("d", "delay", Json{{"delayMs", 1500}})))), "stop");
  {
    // The lock is confined to this block: the polling below takes the same mutex on this thread
    // and would block forever if it were still held.
    std::lock_guard lock(run.posted_mutex);
    EXPECT_TRUE(run.posted.empty()) << "the node does not wait for its pause";
  }
  test::eventually([&] {
    std::lock_guard lock(run.posted_mutex);
    return !run.posted.empty();
  });
  std::lock_guard lock(run.posted_mutex);
  EXPECT_EQ(run.posted, (std::vector<std::pair<std::string, std::string>>{{"i1", "t"}}));
  // The start was taken before the node ran, so the whole pause lies inside the measured time.
  // There is no upper limit, which a busy machine could exceed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_FALSE(NodeRun::registry().get_executor("delay")->should_log_execution());
}

// Waits longer than the clock can count saturate at the clock's end instead
// of overflowing into the past; the processor's stop ends them.
struct LongDelayCase {
  std::string name;
  friend void PrintTo(const LongDelayCase& c, std::ostream* os) { *os << c.name; }
  // Kept as JSON because the rows need both signed and unsigned 64-bit numbers, and no single
  // integer type holds both ranges.
  Json delay_ms;
};

class LongDelay : public ::testing::TestWithParam<LongDelayCase> {};

// Follows the waiting task through the trigger it holds: alive while the wait lasts, gone after
// the stop, with nothing posted in between or afterwards.
TEST_P(LongDelay, WaitsUntilTheStopAndThenLetsGo) {
  NodeRun run;
  using test::node_json;
  run.use_graph(delay_into_t());
  {
    // The context must die with this block. If it lived on, it would hold the trigger itself and
    // the checks on last_trigger would say nothing about the waiting task.
    const NodeContext ctx = run.context(node_json("d", "delay", Json{{"delayMs", GetParam().delay_ms}}));
    EXPECT_EQ(describe(run.execute(ctx)), "stop");
  }
  // A deadline that had overflowed into the past would be due at once, so its post would show up
  // within this time.
  test::quiet_period(300ms);
  {
    std::lock_guard lock(run.posted_mutex);
    EXPECT_TRUE(run.posted.empty()) << "the wait ended early";
  }
  EXPECT_FALSE(run.last_trigger.expired()) << "the waiting task holds its context";
  run.stop->fire();
  EXPECT_TRUE(test::eventually([&] { return run.last_trigger.expired(); })) << "the stop did not end the wait";
  std::lock_guard lock(run.posted_mutex);
  EXPECT_TRUE(run.posted.empty()) << "a cancelled delay hands nothing on";
}

// Ten to the thirteenth milliseconds are 10^19 nanoseconds, more than the 9.2 * 10^18 a signed
// 64-bit count can hold. One minute fits easily and shows that the stop ends an ordinary wait too.
INSTANTIATE_TEST_SUITE_P(
    Graph, LongDelay,
    ::testing::Values(LongDelayCase{"TenToTheThirteen", Json(10'000'000'000'000ULL)},
                      LongDelayCase{"LargestSigned", Json(std::numeric_limits<std::int64_t>::max())},
                      LongDelayCase{"LargestUnsigned", Json(std::numeric_limits<std::uint64_t>::max())},
                      LongDelayCase{"OneMinute", Json(60'000)}),
    test::RowName{});

// The signal stays set once fired, so a delay that begins later must notice it without a second
// fire(). The trigger being released shows that its task ended instead of sitting out the minute.
TEST(GraphNodes, DelayStartedAfterTheStopDoesNotWait) {
  NodeRun run;
  run.stop->fire();
  {
    const NodeContext ctx = run.context(test::node_json("d", "delay", Json{{"delayMs", 60'000}}));
    EXPECT_EQ(describe(run.execute(ctx)), "stop");
  }
  EXPECT_TRUE(test::eventually([&] { return run.last_trigger.expired(); }));
}

// Pins the size of the table and three of its positions, then the lookup: names must match in case
// and blanks. An unknown name gives an empty result, not an error.
TEST(NodeRegistryTable, FortyTypesExactLookup) {
  const auto& types = NodeRegistry::node_types();
  EXPECT_EQ(types.size(), 40u);
  EXPECT_EQ(types.front(), "manual-trigger");
  EXPECT_EQ(types[22], "delay");
  EXPECT_EQ(types.back(), "obs-screenshot-capture-action");
  NodeRegistry r;
  r.register_all_nodes();
  r.register_all_nodes();
  EXPECT_EQ(r.size(), 40u) << "registering twice replaces entries";
  EXPECT_TRUE(r.get_executor("delay"));
  EXPECT_FALSE(r.get_executor("Delay"));
  EXPECT_FALSE(r.get_executor(" delay"));
  EXPECT_FALSE(r.get_executor("app-focus-trigger"));
  // Holding the old executor keeps its memory in use, so the new one cannot be placed at the same
  // address and compare equal by chance.
  auto held = r.get_executor("counter");
  r.refresh();
  EXPECT_EQ(r.size(), 40u);
  EXPECT_NE(r.get_executor("counter"), held) << "a refresh makes new executors; the old one stays valid";
}

// One context is used before and after the instance becomes active. Its answer changes from no
// targets to a, so it reads the shared graph at each call and keeps no copy of the edges.
TEST(NodeContextOps, ConnectedTargetsOfActiveInstancesOnly) {
  NodeRun run;
  using test::edge_json;
  using test::node_json;
  run.graph->with([&](MultiInstanceGraph& g) {
    g = *json::read<MultiInstanceGraph>(test::multi_graph_json(
        {test::instance_json("i1", "I", false, {node_json("m", "x")}, {edge_json("e1", "m", "a")})}));
  });
  auto ctx = run.context(node_json("m", "x"));
  EXPECT_TRUE(ctx.get_connected_targets().empty());
  run.graph->with([](MultiInstanceGraph& g) { g.instances[0].is_active = true; });
  EXPECT_EQ(ctx.get_connected_targets(), std::vector<std::string>{"a"});
  auto cleanup_ctx = run.context(node_json("m", "x"), false);
  // With no trigger function the call still succeeds and simply posts nothing, although the node
  // has a target.
  EXPECT_TRUE(cleanup_ctx.trigger_connected_nodes());
  EXPECT_TRUE(run.posted.empty());
}

}  // namespace
}  // namespace lumisk
