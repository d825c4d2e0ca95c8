// The processor in-process: execution outcomes, propagation and its bound,
// the two handler patterns, the store and the monitor synchronisation.
#include "graph/executor/graph_processor.h"
#include "graph/executor/processor_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <limits>
#include <ostream>
#include <thread>

#include "graph/graph_fixtures.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "windows_focus/windows_focus_monitor.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::RecordingSink;
using test::TestApp;

// Records its runs and clean-ups on the sink's timeline.
class ProbeNode : public GraphNodeExecutor {
 public:
  // With a pause of zero a run leaves one mark, "run <id>"; with a longer pause it leaves "done
  // <id>" as well. Tests that count marks depend on this.
  ProbeNode(std::shared_ptr<RecordingSink> sink, NodeResult result, std::chrono::milliseconds pause = 0ms)
      : m_sink(std::move(sink)), m_result(std::move(result)), m_pause(pause) {}

  // One probe serves all nodes of its type, possibly at the same time, so it keeps no state
  // between runs and returns a copy of its fixed result.
  NodeTask execute(const NodeContext& ctx) const override {
    m_sink->mark("run " + ctx.node.id);
    if (m_pause.count() > 0) {
      // The pause is a timer on the coroutine's own executor. The run is suspended meanwhile and
      // its worker is free for other runs, which a sleeping thread would not allow.
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, m_pause);
      co_await timer.async_wait(asio::use_awaitable);
      m_sink->mark("done " + ctx.node.id);
    }
    co_return m_result;
  }
  NodeTask cleanup(const NodeContext& ctx) const override {
    m_sink->mark("cleanup " + ctx.node.id);
    co_return NodeExecutionResult::stop();
  }

 private:
  std::shared_ptr<RecordingSink> m_sink;
  NodeResult m_result;
  std::chrono::milliseconds m_pause;
};

MultiInstanceGraph graph_from(const Json& multi) { return *json::read<MultiInstanceGraph>(multi); }

// A processor with its app and the receiving end of its event queue. A test registers probes and
// loads a graph, then either runs a node directly with execute() or posts events and calls start()
// to have the loop handle them. Events posted before start() wait in the queue.
struct Engine {
  TestApp t;
  std::optional<GraphEventReceiver> receiver;  // before `processor`: make() fills it
  GraphProcessor processor;

  // Set by start(); while it is empty there is no loop for the destructor to end.
  std::optional<std::future<void>> loop_done;

  // Four workers let runs overlap as they would in use. Tests that check an exact order ask for
  // one.
  explicit Engine(std::size_t workers = 4) : t(workers), processor(make(t.app, receiver)) {}
  // Stops the loop and waits for its end before the members it works with are destroyed. The
  // explicit wait is needed because a future made from a promise does not block in its own
  // destructor; the limit keeps a stuck loop from hanging the whole test program.
  ~Engine() {
    if (!loop_done) return;
    processor.stop();
    loop_done->wait_for(2s);
  }
  // Splits the created pair: the receiver goes into the member, the processor becomes the return
  // value. It is static because it runs in the constructor's initialiser list, before the object
  // is complete.
  static GraphProcessor make(const AppHandle& app, std::optional<GraphEventReceiver>& rx) {
    auto [p, r] = GraphProcessor::create(app);
    rx.emplace(std::move(r));
    return p;
  }

  // Takes the place of any executor already registered for the type, so a built-in type can be
  // given a probe as well.
  void add_probe(const std::string& type, NodeResult result, std::chrono::milliseconds pause = 0ms) {
    processor.node_registry()->with([&](NodeRegistry& r) {
      r.register_executor(type, std::make_shared<ProbeNode>(t.sink, std::move(result), pause));
    });
  }
  // Call it at most once: the receiver is moved into the loop and is gone afterwards.
  void start() {
    auto done = std::make_shared<std::promise<void>>();
    loop_done = done->get_future();
    // The lambda captures nothing and gets all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would live in the temporary lambda, which is
    // destroyed while the loop still runs.
    spawn_graph_task(
        t.app,
        [](GraphProcessor p, GraphEventReceiver r, std::shared_ptr<std::promise<void>> d) -> asio::awaitable<void> {
          auto loop = p.run(std::move(r));
          co_await std::move(loop);
          // Reached when run() has returned, which is what the destructor waits for.
          d->set_value();
        }(processor, std::move(*receiver), done),
        "test run loop");
    receiver.reset();
  }
  // Returns when the node's own run is done. Runs it caused over edges may still be under way, so
  // tests wait for those separately.
  void execute(const std::string& instance, const std::string& node) {
    test::run_sync(t.app, processor.execute_node_in_instance(instance, node));
  }
  // Lists events and probe marks in the order they were recorded. A mark appears as its bare text,
  // such as "run a", an event as its name and payload. The filter drops other events but keeps the
  // marks, so an event can be placed relative to the runs around it.
  std::vector<std::string> timeline(std::string_view only = {}) const {
    std::vector<std::string> out;
    for (const auto& e : t.sink->all()) {
      if (!only.empty() && e.name != only && e.name != "#mark") continue;
      out.push_back(e.name == "#mark" ? e.payload : e.name + " " + e.payload);
    }
    return out;
  }
  std::vector<std::string> marks() const {
    std::vector<std::string> out;
    for (const auto& e : t.sink->named("#mark")) out.push_back(e.payload);
    return out;
  }
};

// Lets the tasks a propagation started run on, before checking that nothing
// more than expected ran.
void settle() { test::quiet_period(150ms); }

// On a runtime of one worker, work runs in the order it was queued: once a
// task queued now has run, every task queued before it has run too.
void after_queued_work(const AppHandle& app) {
  test::run_sync(app, []() -> asio::awaitable<void> { co_return; }());
}

// On a runtime of one worker, after a stopped parameter monitor's polling
// task has had its next tick, at which it ends. Its timer is due at most one
// interval after it was set, before this task started; a timer due later
// fires after it, and on one worker its handler runs after the task's.
void after_next_monitor_tick(const AppHandle& app) {
  test::run_sync(app, []() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, ParameterMonitor::kPollInterval + 1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }());
}

// Keeps the order of emission and repeats an id as often as its edge was followed.
std::vector<std::string> edge_ids(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("graph_edge_triggered")) out.push_back(e.json()["edgeId"]);
  return out;
}

std::size_t node_events_for(const RecordingSink& sink, const std::string& node_id) {
  std::size_t n = 0;
  for (const auto& e : sink.named("graph_node_triggered")) n += e.json()["nodeId"] == node_id ? 1 : 0;
  return n;
}

// One row gives the result of a source node and what the engine must make of it.
struct OutcomeCase {
  std::string name;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
  NodeResult result;
  // Whether the engine announces the source node itself.
  bool node_event;
  std::vector<std::string> edges;
  std::vector<std::string> runs;  // downstream nodes that ran, sorted
};

class ExecutionOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// The source has edges to t1 and t2 but none to t3, which lets a row name a target that no edge
// leads to. The source's result alone decides what is announced and who runs next.
TEST_P(ExecutionOutcome, DecidesAnnouncementAndPropagation) {
  Engine e;
  e.add_probe("source", GetParam().result);
  e.add_probe("sink", NodeExecutionResult::stop());
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Main", true,
      {node_json("s", "source"), node_json("t1", "sink"), node_json("t2", "sink"), node_json("t3", "sink")},
      {edge_json("e1", "s", "t1"), edge_json("e2", "s", "t2")})})));
  e.execute("i1", "s");
  // Waits for the least that must happen, the source's own mark plus the expected runs. The pause
  // after it is for what must not happen, since an extra run could arrive later.
  test::eventually([&] {
    return e.marks().size() >= 1 + GetParam().runs.size() && edge_ids(*e.t.sink).size() >= GetParam().edges.size();
  });
  settle();
  EXPECT_EQ(node_events_for(*e.t.sink, "s"), GetParam().node_event ? 1u : 0u);
  // Edge events are compared in their order, because they follow the edges or the named targets.
  // The runs below are sorted first, because with several workers they may start in any order.
  EXPECT_EQ(edge_ids(*e.t.sink), GetParam().edges);
  auto marks = e.marks();
  std::vector<std::string> runs;
  for (const auto& m : marks) {
    // Cuts off the four characters of "run ", leaving the node id.
    if (m != "run s") runs.push_back(m.substr(4));
  }
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, GetParam().runs);
}

// A failed node is not announced but still passes the flow on to all its edges. An empty target
// list differs from a stop: nothing runs next in either case, but the node is announced. A target
// without an edge runs with no edge event, and a target named twice runs twice with two events for
// the same edge.
INSTANTIATE_TEST_SUITE_P(Graph, ExecutionOutcome,
                         ::testing::Values(OutcomeCase{.name = "Continue",
                                                       .result = NodeExecutionResult::continue_to_all(),
                                                       .node_event = true,
                                                       .edges = {"e1", "e2"},
                                                       .runs = {"t1", "t2"}},
                                           OutcomeCase{.name = "Stop",
                                                       .result = NodeExecutionResult::stop(),
                                                       .node_event = false,
                                                       .edges = {},
                                                       .runs = {}},
                                           OutcomeCase{.name = "FailureStillPropagates",
                                                       .result = std::unexpected(std::string("boom")),
                                                       .node_event = false,
                                                       .edges = {"e1", "e2"},
                                                       .runs = {"t1", "t2"}},
                                           OutcomeCase{.name = "TargetsOne",
                                                       .result = NodeExecutionResult::targets({"t2"}),
                                                       .node_event = true,
                                                       .edges = {"e2"},
                                                       .runs = {"t2"}},
                                           OutcomeCase{.name = "TargetWithoutEdge",
                                                       .result = NodeExecutionResult::targets({"t3"}),
                                                       .node_event = true,
                                                       .edges = {},
                                                       .runs = {"t3"}},
                                           OutcomeCase{.name = "TargetsTwiceSameNode",
                                                       .result = NodeExecutionResult::targets({"t1", "t1"}),
                                                       .node_event = true,
                                                       .edges = {"e1", "e1"},
                                                       .runs = {"t1", "t1"}},
                                           OutcomeCase{.name = "TargetsNone",
                                                       .result = NodeExecutionResult::targets({}),
                                                       .node_event = true,
                                                       .edges = {},
                                                       .runs = {}}),
                         test::RowName{});

// Neither app-focus-trigger nor Delay, with its capital letter, is a registered type. Both still
// pass the flow to t, but just the first is announced, so exactly one node event must appear
// beside the two edge events.
TEST(GraphExecution, UnregisteredTypesRunThroughTheFallback) {
  Engine e;
  e.add_probe("sink", NodeExecutionResult::stop());
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Main", true,
      {node_json("a", "app-focus-trigger", Json{{"label", "Focus"}}), node_json("b", "Delay"), node_json("t", "sink")},
      {edge_json("e1", "a", "t"), edge_json("e2", "b", "t")})})));
  e.execute("i1", "a");
  e.execute("i1", "b");
  test::eventually([&] { return e.marks().size() >= 2 && edge_ids(*e.t.sink).size() >= 2; });
  settle();
  ASSERT_EQ(e.t.sink->named("graph_node_triggered").size(), 1u);
  EXPECT_EQ(e.t.sink->named("graph_node_triggered")[0].payload,
            R"({"instanceId":"i1","nodeId":"a","nodeLabel":"Focus","nodeType":"app-focus-trigger"})");
  EXPECT_EQ(edge_ids(*e.t.sink), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(e.marks().size(), 2u);
}

// An inactive instance, an unknown node and an unknown instance all end the call quietly. The
// probe would leave a mark and an event if it ran, so an empty sink shows that no run took place.
TEST(GraphExecution, MissingOrInactiveTargetsRunNothing) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::continue_to_all());
  using test::node_json;
  e.processor.update_multi_graph(
      graph_from(test::multi_graph_json({test::instance_json("off", "Off", false, {node_json("a", "probe")}),
                                         test::instance_json("on", "On", true, {node_json("a", "probe")})})));
  e.execute("off", "a");
  e.execute("on", "zzz");
  e.execute("nowhere", "a");
  EXPECT_TRUE(e.marks().empty());
  EXPECT_TRUE(e.t.sink->all().empty());
}

// Two nodes point at each other and each run causes just one more, so the depth of the chain is
// what ends it. The first run is not reached over an edge, which makes one run more than there are
// edge events.
TEST(GraphExecution, EdgeCycleStopsAtTheBound) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::continue_to_all());
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json(
      {test::instance_json("i1", "Loop", true, {node_json("a", "probe"), node_json("b", "probe")},
                           {edge_json("ab", "a", "b"), edge_json("ba", "b", "a")})})));
  e.execute("i1", "a");
  e.t.sink->wait_for("graph_edge_triggered", GraphProcessor::kMaxPropagationHops);
  test::eventually([&] { return e.marks().size() >= GraphProcessor::kMaxPropagationHops + 1; });
  settle();
  EXPECT_EQ(e.t.sink->named("graph_edge_triggered").size(), GraphProcessor::kMaxPropagationHops);
  EXPECT_EQ(e.marks().size(), GraphProcessor::kMaxPropagationHops + 1);
}

// Cycles with more than one path double their runs at every hop, far below
// the depth bound: the root event's run budget stops them.
struct BudgetCase {
  std::string name;
  friend void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }
  NodeResult result;  // of every node
  std::vector<std::string> nodes;
  std::vector<std::pair<std::string, std::string>> edges;  // (source, target)
};

class RunBudgetCut : public ::testing::TestWithParam<BudgetCase> {};

// Starts the same root twice. The totals in the sink add up over both rounds, so each round
// expects its number times what one cascade may do; a budget shared by both would leave the second
// round short.
TEST_P(RunBudgetCut, StopsTheCascadeAtTheBudget) {
  Engine e;
  e.add_probe("probe", GetParam().result);
  using test::edge_json;
  using test::node_json;
  std::vector<Json> nodes;
  // All nodes have the probe's type, so the row's result applies to each of them.
  for (const auto& id : GetParam().nodes) nodes.push_back(node_json(id, "probe"));
  std::vector<Json> edges;
  for (const auto& [from, to] : GetParam().edges) {
    // The running index keeps parallel edges apart: two edges from a to a become aa0 and aa1.
    edges.push_back(edge_json(from + to + std::to_string(edges.size()), from, to));
  }
  e.processor.update_multi_graph(
      graph_from(test::multi_graph_json({test::instance_json("i1", "Loop", true, nodes, edges)})));

  for (std::size_t root = 1; root <= 2; ++root) {
    e.execute("i1", GetParam().nodes.front());
    e.t.sink->wait_for("graph_edge_triggered", root * RunBudget::kMaxRuns);
    // The last edge event comes just before its run is queued.
    EXPECT_TRUE(test::eventually([&] { return e.marks().size() >= root * (RunBudget::kMaxRuns + 1); }));
    settle();
    // The root's own run takes nothing from its budget; every other run was
    // reached over an edge, each with its event.
    EXPECT_EQ(e.marks().size(), root * (RunBudget::kMaxRuns + 1)) << "a new root event gets a budget of its own";
    EXPECT_EQ(e.t.sink->named("graph_edge_triggered").size(), root * RunBudget::kMaxRuns);
  }
}

// Two self edges give 2, 4, 8 and more runs per hop. After nine hops that is 1022 runs, so a
// budget of 1024 is spent during the tenth. The diamond doubles once in three hops and the third
// row doubles by naming its one target twice. The last row makes sure that runs ending in an error
// are counted like the others.
INSTANTIATE_TEST_SUITE_P(
    Graph, RunBudgetCut,
    ::testing::Values(
        BudgetCase{"TwoSelfEdges", NodeExecutionResult::continue_to_all(), {"a"}, {{"a", "a"}, {"a", "a"}}},
        BudgetCase{"Diamond",
                   NodeExecutionResult::continue_to_all(),
                   {"A", "B", "C", "D"},
                   {{"A", "B"}, {"A", "C"}, {"B", "D"}, {"C", "D"}, {"D", "A"}}},
        BudgetCase{"TargetNamedTwice", NodeExecutionResult::targets({"a", "a"}), {"a"}, {{"a", "a"}}},
        BudgetCase{"FailingNodesStillCount", std::unexpected(std::string("boom")), {"a"}, {{"a", "a"}, {"a", "a"}}}),
    test::RowName{});

// The manual trigger stops the flow and posts its targets instead, so this cascade grows through
// the queue and not over edges. Its two self edges double it at each step, and the limit must hold
// all the same.
TEST(GraphExecution, SelfPostingCascadeSharesOneBudgetAndLetsOtherEventsThrough) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::stop());
  using test::edge_json;
  using test::node_json;
  // The manual trigger posts its targets through the queue: each post carries
  // the root event's budget.
  e.processor.update_multi_graph(
      graph_from(test::multi_graph_json({test::instance_json("i1", "Loop", true, {node_json("m", "manual-trigger")},
                                                             {edge_json("m1", "m", "m"), edge_json("m2", "m", "m")}),
                                         test::instance_json("i2", "Other", true, {node_json("x", "probe")})})));
  // Both are queued before the run task starts, so x is next after the root
  // whatever the machine's load.
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i1", "m", 0}));
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i2", "x", 0}));
  e.start();
  // Gets the long time limit, since more than a thousand events have to pass through the queue one
  // by one.
  e.t.sink->wait_for("graph_node_triggered", RunBudget::kMaxRuns + 1, test::kEventually);
  settle();
  EXPECT_EQ(node_events_for(*e.t.sink, "m"), RunBudget::kMaxRuns + 1);
  const auto line = e.timeline();
  // If x never ran, the search ends at the end of the list. That position is above a thousand, so
  // the check fails in this case too.
  const auto x_at = std::find(line.begin(), line.end(), "run x") - line.begin();
  EXPECT_LT(x_at, 5) << "x waited behind the cascade";
  e.processor.stop();
}

// The runs of a cascade along edges wait their turn on the runtime rather
// than starting inside the run that reached them: the run task is free for
// the next event as soon as the root's own run is done. With one worker
// the order is exact.
TEST(GraphExecution, EdgeCascadeLetsTheNextEventThrough) {
  // A single worker removes any parallel running, so the place of x among the marks depends on the
  // queueing alone.
  Engine e(1);
  e.add_probe("probe", NodeExecutionResult::continue_to_all());
  e.add_probe("other", NodeExecutionResult::stop());
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(
      graph_from(test::multi_graph_json({test::instance_json("i1", "Loop", true, {node_json("a", "probe")},
                                                             {edge_json("a1", "a", "a"), edge_json("a2", "a", "a")}),
                                         test::instance_json("i2", "Other", true, {node_json("x", "other")})})));
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i1", "a", 0}));
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i2", "x", 0}));
  e.start();
  // The cascade's full budget, its root and the one run of x.
  EXPECT_TRUE(test::eventually([&] { return e.marks().size() >= RunBudget::kMaxRuns + 2; }));
  settle();
  const auto marks = e.marks();
  EXPECT_EQ(static_cast<std::size_t>(std::count(marks.begin(), marks.end(), "run a")), RunBudget::kMaxRuns + 1);
  const auto x_at = std::find(marks.begin(), marks.end(), "run x") - marks.begin();
  EXPECT_LT(x_at, 4) << "x waited behind the cascade";
}

TEST(GraphExecution, StopHaltsARunningCascade) {
  Engine e;
  // Slow runs, so that the cascade is still spreading when the stop comes
  // (it needs ten pauses one after the other to spend its budget).
  e.add_probe("probe", NodeExecutionResult::continue_to_all(), 100ms);
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Loop", true, {node_json("a", "probe")}, {edge_json("a1", "a", "a"), edge_json("a2", "a", "a")})})));
  // Starts the root and returns at once, so the stop can come while the cascade is spreading.
  // execute() would hold this thread until the root's own run had ended.
  e.processor.spawn_execution("i1", "a", 0, nullptr);
  // The root's run gives 2 edge events and the next two runs give 4 more. The eighth therefore
  // comes when runs of the third generation finish, after about three pauses.
  e.t.sink->wait_for("graph_edge_triggered", 8);
  e.processor.stop();
  // Runs already inside their pause finish it; none starts, none hands on.
  test::quiet_period(150ms);
  // Counts starts only: the probes have a pause here, so each finished run leaves a "done" mark
  // too.
  auto runs = [&] {
    std::size_t n = 0;
    for (const auto& m : e.marks()) n += m.starts_with("run ") ? 1 : 0;
    return n;
  };
  const std::size_t runs_then = runs();
  const std::size_t edges_then = e.t.sink->named("graph_edge_triggered").size();
  // Three times the length of a run, enough for a cascade that had survived the stop to show
  // itself.
  test::quiet_period(300ms);
  EXPECT_EQ(runs(), runs_then);
  EXPECT_EQ(e.t.sink->named("graph_edge_triggered").size(), edges_then);
  EXPECT_LT(runs_then, RunBudget::kMaxRuns) << "the cascade ran to its budget before the stop";
  // A stopped processor runs nothing, not even a root.
  e.execute("i1", "a");
  EXPECT_EQ(runs(), runs_then);
}

// With one self edge each run posts exactly one successor, so the chain is cut by its depth. This
// shows that the depth travels with an event through the queue and does not start again at each
// post.
TEST(GraphExecution, SelfPostingNodeIsBoundedAndDoesNotStarveTheQueue) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::stop());
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Loop", true, {node_json("m", "manual-trigger"), node_json("x", "probe")}, {edge_json("mm", "m", "m")})})));
  // Both queued before the loop runs: posted while it runs, a test thread
  // that loses its CPU between the two posts would let the whole chain pass
  // before x is even queued.
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i1", "m", 0}));
  ASSERT_TRUE(e.processor.post(ExecuteNode{"i1", "x", 0}));
  e.start();
  e.t.sink->wait_for("graph_node_triggered", GraphProcessor::kMaxPropagationHops + 1);
  settle();
  EXPECT_EQ(node_events_for(*e.t.sink, "m"), GraphProcessor::kMaxPropagationHops + 1);
  // x was queued behind the first m and ran long before the chain ended.
  const auto line = e.timeline();
  // The position counts events as well as marks, so the first announcements of m fit in before x,
  // but not much of the chain.
  const auto x_at = std::find(line.begin(), line.end(), "run x") - line.begin();
  EXPECT_LT(x_at, 5);
  e.processor.stop();
}

// Follows the loop from events queued before its start to the refusal of posts after its end.
TEST(GraphLifecycle, QueuedEventsRunInOrderAndStopReleasesTheProcessor) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::stop());
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Main", true, {node_json("a", "probe"), node_json("b", "probe"), node_json("c", "probe")})})));
  // Posted before the loop starts: handled once it runs, in order.
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(e.processor.post(ExecuteNode{"i1", id, 0}));
  // Names the node first and the instance second, the other way round from ExecuteNode. It leads
  // to the same run of a.
  ASSERT_TRUE(e.processor.post(KeyboardShortcutPressed{"a", "i1"}));
  e.start();
  test::eventually([&] { return e.marks().size() >= 4; });
  EXPECT_EQ(e.marks(), (std::vector<std::string>{"run a", "run b", "run c", "run a"}));
  EXPECT_TRUE(e.processor.is_running());

  // A copy is another handle to the same processor: stopping the copy ends the loop that was
  // started from the original.
  GraphProcessor kept = e.processor;
  kept.stop();
  EXPECT_FALSE(kept.is_running());
  // Posts after the stop are discarded until the loop has ended and closed the queue.
  test::eventually([&] { return !kept.post(ExecuteNode{"i1", "a", 0}); });
  auto late = kept.post(ExecuteNode{"i1", "a", 0});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "channel closed");
  // The trigger calls put their own text before the queue's error, so a caller sees which event
  // was lost.
  EXPECT_EQ(kept.trigger_vts_parameter_value_changed("P", 0, 1).error(),
            "Failed to send VTS parameter value changed event: channel closed");
  EXPECT_EQ(
      kept.trigger_twitch_chat("", "", "", "", "", "", false, false, false, false, false, false, 0, false).error(),
      "Failed to send Twitch chat event: channel closed");
}

// The weak pointer can expire only when the last handle is gone, and the block below drops the
// test's own. What might remain is the copy given to the run task, so the expiry shows that the
// stopped loop has let go of it.
TEST(GraphLifecycle, RunTaskReleasesItsCopy) {
  std::weak_ptr<const void> watch;
  TestApp t;
  {
    auto [processor, receiver] = GraphProcessor::create(t.app);
    watch = processor.watch();
    spawn_graph_task(
        t.app,
        [](GraphProcessor p, GraphEventReceiver r) -> asio::awaitable<void> {
          auto loop = p.run(std::move(r));
          co_await std::move(loop);
        }(processor, std::move(receiver)),
        "test run loop");
    // Gives the loop time to reach its wait on the empty queue, so that the stop has to wake it
    // and does not merely come before it.
    std::this_thread::sleep_for(20ms);
    processor.stop();
  }
  test::eventually([&] { return watch.expired(); });
  EXPECT_TRUE(watch.expired()) << "the run task still holds the processor";
}

// run() must see a stop that came earlier, otherwise run_sync would block here on an empty queue.
// On its way out it closes the queue, so the post is refused. No background task is left, and the
// expiry is checked without waiting.
TEST(GraphLifecycle, StopBeforeRunEndsTheLoopAtOnce) {
  std::weak_ptr<const void> watch;
  TestApp t;
  {
    auto [processor, receiver] = GraphProcessor::create(t.app);
    watch = processor.watch();
    processor.stop();
    test::run_sync(t.app, processor.run(std::move(receiver)));
    EXPECT_FALSE(processor.post(ExecuteNode{}));
  }
  EXPECT_TRUE(watch.expired());
}

// For each matching node of an active instance the handler reports it, updates its data, sends the
// event and runs it to its end before it turns to the next. The probes pause for 30 ms, so
// overlapping runs would put "run n2" before "done n1". Left out are skip (its filter fails),
// other (a different type) and n3 (an inactive instance).
TEST(GraphHandlers, SequentialRunsMatchesOneAfterTheOther) {
  Engine e;
  e.add_probe("seq", NodeExecutionResult::stop(), 30ms);
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json(
      {test::instance_json("A", "A", true,
                           {node_json("n1", "seq", Json{{"want", true}}), node_json("n2", "seq", Json{{"want", true}}),
                            node_json("skip", "seq", Json{{"want", false}}), node_json("other", "other")}),
       test::instance_json("B", "B", false, {node_json("n3", "seq", Json{{"want", true}})}),
       test::instance_json("C", "C", true, {node_json("n4", "seq", Json::array())})})));
  std::vector<std::string> found;
  // The filter also accepts data that is not an object, so n4 with its array gets through. It is
  // there to show what the update does to such data.
  SequentialTrigger trigger{
      .handling_line = "[GraphProcessor] Handling test event",
      .node_type = "seq",
      .accepts = [](const GraphNode& n) { return !n.data.is_object() || n.data.value("want", false); },
      .log_found = [&](const std::string& node,
                       const std::string& instance) { found.push_back(instance + "/" + node); },
      .update = [](GraphNode& n) { n.set_field("lastValue", Json(7)); },
      .event_name = "graph_test_triggered",
      .payload =
          [] {
            // The handler adds the instance and node ids to this object. The payload comes out
            // sorted by key, so alpha leads although zeta was written first.
            return Json{{"zeta", 1}, {"alpha", 2}};
          },
      .log_emit_failed = {},
      .log_no_match = {},
  };
  // Blocks until the last matched node has finished, so the checks need no polling.
  test::run_sync(e.t.app, e.processor.handle_sequential(trigger));
  EXPECT_EQ(found, (std::vector<std::string>{"A/n1", "A/n2", "C/n4"}));
  EXPECT_EQ(e.timeline("graph_test_triggered"),
            (std::vector<std::string>{
                R"(graph_test_triggered {"alpha":2,"instanceId":"A","nodeId":"n1","zeta":1})", "run n1", "done n1",
                R"(graph_test_triggered {"alpha":2,"instanceId":"A","nodeId":"n2","zeta":1})", "run n2", "done n2",
                R"(graph_test_triggered {"alpha":2,"instanceId":"C","nodeId":"n4","zeta":1})", "run n4", "done n4"}));
  const auto g = e.processor.graph_snapshot();
  EXPECT_EQ(json::dump(g.instances[0].nodes[0].data), R"({"lastValue":7,"want":true})");
  EXPECT_EQ(json::dump(g.instances[2].nodes[0].data), "[]") << "data that is not an object is left alone";

  // The same trigger with a type no node has: it calls the no-match callback and emits nothing,
  // which the unchanged number of entries shows.
  bool none = false;
  trigger.node_type = "absent";
  trigger.log_no_match = [&] { none = true; };
  const auto before = e.t.sink->all().size();
  test::run_sync(e.t.app, e.processor.handle_sequential(trigger));
  EXPECT_TRUE(none);
  EXPECT_EQ(e.t.sink->all().size(), before);
}

// The virtual camera kind comes from OBS Studio only (no command posts it):
// posted on the queue, its nodes are written and run, and the page hears of
// them only through the engine's node event.
TEST(GraphHandlers, VirtualCameraKindRunsItsNodesWithoutAnnouncement) {
  Engine e;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json(
      {test::instance_json("i1", "Main", true,
                           {node_json("vc", "obs-virtual-cam-state-trigger", Json{{"targetVirtualCamState", "STOP"}}),
                            node_json("shot", "obs-screenshot-saved-trigger")})})));
  e.start();
  ASSERT_TRUE(e.processor.post(ObsVirtualCamState{true, "Started"}));
  ASSERT_TRUE(e.processor.post(ObsVirtualCamState{false, "Stopped"}));
  ASSERT_TRUE(e.processor.post(ObsScreenshotSaved{"/shots/a.png"}));
  // The screenshot was posted last and events are handled in order, so once its event is here both
  // camera events have been dealt with.
  e.t.sink->wait_for("graph_obs_screenshot_saved_triggered", 1);
  // One node event comes from vc and two from shot.
  test::eventually([&] { return e.t.sink->named("graph_node_triggered").size() >= 3; });
  settle();

  std::vector<std::string> names;
  for (const auto& ev : e.t.sink->all()) names.push_back(ev.name + " " + ev.json().value("nodeId", ""));
  // "STOP" is lower-cased: the running camera is blocked, the stopped one
  // passes (announced once, by the engine); the screenshot node announces
  // itself and the engine again.
  EXPECT_EQ(names, (std::vector<std::string>{"graph_node_triggered vc", "graph_obs_screenshot_saved_triggered shot",
                                             "graph_node_triggered shot", "graph_node_triggered shot"}));
  const auto g = e.processor.graph_snapshot();
  const Json& vc = g.instances[0].nodes[0].data;
  EXPECT_EQ(vc["active"], false);
  EXPECT_EQ(vc["state"], "Stopped");
  EXPECT_TRUE(vc["lastUpdate"].is_string());
  EXPECT_EQ(g.instances[0].nodes[1].data["filePath"], "/shots/a.png");
}

// The trigger commands' way to the queue: no processor, a running one, and
// one whose run task has ended while it is still in the slot.
TEST(GraphSlot, PostsToTheCurrentProcessorOrSaysWhyNot) {
  // The slot starts empty, and then the failure text is not used: the error says that there is no
  // processor at all.
  auto state = std::make_shared<Guarded<std::optional<GraphProcessor>>>();
  const std::string_view failure = "Failed to send OBS scene changed event";
  auto posted = post_to_current_processor(state, "line", ObsSceneChanged{"A", ""}, failure);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "Graph processor not initialized");

  Engine e;
  e.start();
  // Stores a copy, which shares its queue with the engine's own processor.
  state->with([&](std::optional<GraphProcessor>& slot) { slot = e.processor; });
  EXPECT_TRUE(post_to_current_processor(state, {}, ObsSceneChanged{"A", ""}, failure));
  e.processor.stop();
  // After the stop, posts are still accepted until the loop has closed the queue. The error is
  // certain only once a post has been refused.
  test::eventually([&] { return !e.processor.post(ExecuteNode{"i1", "n", 0}); });
  posted = post_to_current_processor(state, {}, ObsSceneChanged{"A", ""}, failure);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "Failed to send OBS scene changed event: channel closed");
}

// Two filters act one after the other. The prefilter drops c, so two nodes of one active instance
// are reported as collected; the second filter then drops b, so one node runs. The inactive
// instance is not counted.
TEST(GraphHandlers, PerNodeStartsTasksWithoutWaiting) {
  Engine e;
  e.add_probe("vts", NodeExecutionResult::stop(), 100ms);
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json(
      {test::instance_json("A", "A", true, {node_json("a", "vts"), node_json("b", "vts"), node_json("c", "vts")}),
       test::instance_json("B", "B", false, {node_json("d", "vts")})})));
  std::size_t collected = 0, active = 0;
  e.processor.handle_per_node(PerNodeTrigger{
      .node_type = "vts",
      .prefilter = [](const GraphNode& n) { return n.id != "c"; },
      .log_collected = [&](std::size_t nodes, std::size_t instances) { collected = nodes, active = instances; },
      .fires = [](const std::string&, const GraphNode& n) { return n.id != "b"; },
  });
  // Can be checked at once, because collecting takes place inside the call; only the runs are left
  // to tasks.
  EXPECT_EQ(collected, 2u);
  EXPECT_EQ(active, 1u);
  // Node a leaves two marks because its probe has a pause.
  test::eventually([&] { return e.marks().size() >= 2; });
  settle();
  auto marks = e.marks();
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<std::string>{"done a", "run a"}));
}

// An event's own nodes are not the cascade the budget bounds: however many
// an event matches, each runs, and the runs they cause together share the
// event's one budget.
TEST(GraphHandlers, EveryMatchedNodeRunsAndTheirCascadesShareOneBudget) {
  // 200 instances with 10 roots each make 2000 matched nodes, clearly more than the budget of
  // 1024. If the matched nodes took from the budget, almost half of them would not run.
  constexpr std::size_t kInstances = 200;
  constexpr std::size_t kRootsEach = 10;
  using test::edge_json;
  using test::node_json;
  std::vector<Json> instances;
  for (std::size_t i = 0; i < kInstances; ++i) {
    std::vector<Json> nodes{node_json("x", "leaf")};
    std::vector<Json> edges;
    for (std::size_t r = 0; r < kRootsEach; ++r) {
      const std::string id = "r" + std::to_string(r);
      nodes.push_back(node_json(id, "root"));
      // Each root leads to the leaf of its instance, so the 2000 roots ask for 2000 leaf runs, of
      // which the shared budget lets 1024 through.
      edges.push_back(edge_json(id + "x", id, "x"));
    }
    instances.push_back(test::instance_json("i" + std::to_string(i), "Many", true, nodes, edges));
  }
  const std::vector<std::pair<std::string, std::function<void(Engine&)>>> kinds = {
      {"one after the other",
       [](Engine& e) {
         // The filter and the callbacks are left empty, which is allowed: without a filter each
         // node of the type matches.
         SequentialTrigger trigger{.handling_line = "[GraphProcessor] Handling test event", .node_type = "root"};
         test::run_sync(e.t.app, e.processor.handle_sequential(trigger));
       }},
      {"a task each", [](Engine& e) { e.processor.handle_per_node(PerNodeTrigger{.node_type = "root"}); }},
  };
  for (const auto& [name, handle] : kinds) {
    // A new engine for each way of handling, so that marks from the first do not count for the
    // second.
    Engine e;
    e.add_probe("root", NodeExecutionResult::continue_to_all());
    e.add_probe("leaf", NodeExecutionResult::stop());
    e.processor.update_multi_graph(graph_from(test::multi_graph_json(instances)));
    handle(e);
    // Root ids run from r0 to r9 and the leaf is x, so the prefixes "run r" and "run x" tell them
    // apart.
    auto count = [&](std::string_view prefix) {
      const auto marks = e.marks();
      return static_cast<std::size_t>(
          std::count_if(marks.begin(), marks.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
    };
    EXPECT_TRUE(test::eventually([&] { return count("run r") + count("run x") >= kInstances * kRootsEach + 1024; }))
        << name;
    settle();
    // Exact numbers, checked after the pause: the wait above only makes sure that there are not
    // fewer runs in total.
    EXPECT_EQ(count("run r"), kInstances * kRootsEach) << name;
    EXPECT_EQ(count("run x"), RunBudget::kMaxRuns) << name;
  }
}

// Compares the old list with the new one by id and cleans up what is no longer there, in the order
// of the old list. A removed node whose type has no executor is passed over and does not hold up
// the ones behind it.
TEST(GraphStore, CleanupRunsForRemovedNodesOnly) {
  Engine e;
  e.add_probe("probe", NodeExecutionResult::stop());
  using test::node_json;
  auto node = [](const std::string& id, const std::string& type) {
    return *json::read<GraphNode>(node_json(id, type));
  };
  // c keeps its id but changes its type: not cleaned up; b has no executor.
  test::run_sync(e.t.app,
                 e.processor.cleanup_deleted_nodes(
                     "i1", {node("a", "probe"), node("b", "no-such-type"), node("c", "probe"), node("d", "probe")},
                     {node("c", "no-such-type")}));
  EXPECT_EQ(e.marks(), (std::vector<std::string>{"cleanup a", "cleanup d"}));
}

// Removes b while the edge from a to b exists, to show that a node update leaves the edges as they
// are.
TEST(GraphStore, NodeUpdateReplacesNodesKeepsEdgesAndStamps) {
  Engine e;
  using test::edge_json;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "Main", true, {node_json("a", "delay"), node_json("b", "delay")}, {edge_json("e", "a", "b")})})));
  ASSERT_TRUE(e.processor.update_instance_nodes_with_state("i1", {*json::read<GraphNode>(node_json("a", "delay"))},
                                                           std::nullopt));
  const auto g = e.processor.graph_snapshot();
  ASSERT_EQ(g.instances[0].nodes.size(), 1u);
  EXPECT_EQ(g.instances[0].edges.size(), 1u) << "a dangling edge stays until the next edge update";
  EXPECT_NE(g.instances[0].last_modified, 1700000000000ULL);
  // No probe was added here, so these are the built-in types that a new processor registers by
  // itself.
  EXPECT_EQ(e.processor.node_registry()->with([](NodeRegistry& r) { return r.size(); }), 40u);
}

struct ImplicitCase {
  std::string name;
  friend void PrintTo(const ImplicitCase& c, std::ostream* os) { *os << c.name; }
  std::size_t nodes;
  // Empty when the caller does not say whether the instance should be active.
  std::optional<bool> flag;
  bool expected_active;
};
class ImplicitInstance : public ::testing::TestWithParam<ImplicitCase> {};
// Updating the nodes of an unknown id creates the instance, named after that id and without edges.
// An explicit flag decides whether it is active, in both directions; without one it is active
// exactly when it has nodes.
TEST_P(ImplicitInstance, ActivationOfACreatedInstance) {
  Engine e;
  std::vector<GraphNode> nodes;
  for (std::size_t i = 0; i < GetParam().nodes; ++i) {
    nodes.push_back(*json::read<GraphNode>(test::node_json("n" + std::to_string(i), "delay")));
  }
  ASSERT_TRUE(e.processor.update_instance_nodes_with_state("new", nodes, GetParam().flag));
  const auto g = e.processor.graph_snapshot();
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(g.instances[0].name, "Graph Instance new");
  EXPECT_EQ(g.instances[0].is_active, GetParam().expected_active);
  EXPECT_TRUE(g.instances[0].edges.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Graph, ImplicitInstance,
    ::testing::Values(ImplicitCase{.name = "WithNodes", .nodes = 2, .flag = std::nullopt, .expected_active = true},
                      ImplicitCase{.name = "Empty", .nodes = 0, .flag = std::nullopt, .expected_active = false},
                      ImplicitCase{.name = "FlagWins", .nodes = 2, .flag = false, .expected_active = false},
                      ImplicitCase{.name = "FlagWinsEmpty", .nodes = 0, .flag = true, .expected_active = true}),
    test::RowName{});

// The first call adds the instance and the second, with the same id, replaces it, so there is
// still one. The caller's time stamp 5 is kept, unlike in an update of the nodes alone, which
// writes its own.
TEST(GraphStore, SingleInstanceKeepsItsStampAndReplacesWhole) {
  Engine e;
  auto instance = *json::read<GraphInstance>(test::instance_json("i1", "One", true, {}));
  ASSERT_TRUE(e.processor.update_single_instance(instance));
  instance.name = "Renamed";
  instance.last_modified = 5;
  ASSERT_TRUE(e.processor.update_single_instance(instance));
  const auto g = e.processor.graph_snapshot();
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(g.instances[0].name, "Renamed");
  EXPECT_EQ(g.instances[0].last_modified, 5u);
}

// Walks one monitor through its life: started with the active names, given new names while
// running, stopped with its last node, started again without names, and ended by the processor's
// stop. The single worker lets the helpers above tell when queued updates have run.
TEST(GraphMonitors, ParameterMonitorFollowsActiveTriggerNodes) {
  Engine e(1);
  using test::node_json;
  // Takes JSON and not a string, so that ids of the wrong type can be tried.
  auto param = [](const std::string& id, Json parameter) {
    return node_json(id, "vts-parameter-trigger", Json{{"parameterId", std::move(parameter)}});
  };
  e.processor.update_multi_graph(
      graph_from(test::multi_graph_json({test::instance_json("i1", "One", true,
                                                             {param("a", "A"), param("b", "B"), param("c", "B"),
                                                              param("d", "  "), param("e", 5), param("f", " P ")}),
                                         test::instance_json("i2", "Two", false, {param("z", "Z")})})));
  // B is used by two nodes but listed once. The blank id, the number 5 and the inactive instance's
  // Z are left out, while " P " keeps its blanks.
  EXPECT_EQ(e.processor.collect_active_parameter_names(), (std::set<std::string>{" P ", "A", "B"}));
  test::run_sync(e.t.app, e.processor.update_parameter_monitoring());
  // The copy taken from the slot shares its state with the stored monitor, so the later checks on
  // it see what the processor does.
  ParameterMonitor monitor = *e.processor.parameter_monitor()->with([](auto& slot) { return slot; });
  EXPECT_TRUE(monitor.is_running());
  EXPECT_EQ(e.t.sink->named("parameter_monitoring_started").size(), 1u);
  auto names = monitor.get_monitored_parameters();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{" P ", "A", "B"}));

  // Running: names brought in line, no event.
  ASSERT_TRUE(e.processor.update_instance_nodes_with_state(
      "i1", {*json::read<GraphNode>(param("b", "B")), *json::read<GraphNode>(param("g", "C"))}, std::nullopt));
  test::eventually([&] {
    names = monitor.get_monitored_parameters();
    return std::set<std::string>(names.begin(), names.end()) == std::set<std::string>{"B", "C"};
  });
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"B", "C"}));
  // Still the one event from the start: new names do not restart a running monitor.
  EXPECT_EQ(e.t.sink->named("parameter_monitoring_started").size(), 1u);

  // The last active parameter trigger goes: the monitor stops, names stay.
  ASSERT_TRUE(e.processor.update_instance_activation("i1", false));
  e.t.sink->wait_for("parameter_monitoring_stopped", 1);
  EXPECT_FALSE(monitor.is_running());
  EXPECT_EQ(monitor.get_monitored_parameters().size(), 2u);

  // A node without a usable id keeps the monitor running with no names.
  EXPECT_TRUE(e.processor.update_instance_activation("i2", true));
  ASSERT_TRUE(
      e.processor.update_instance_nodes_with_state("i2", {*json::read<GraphNode>(param("z", 1))}, std::nullopt));
  after_queued_work(e.t.app);  // both updates (activation, nodes) have run
  // Activating i2 started the monitor a second time. The node that followed has a number for an
  // id, which empties the names but still counts as an active trigger.
  EXPECT_EQ(e.t.sink->named("parameter_monitoring_started").size(), 2u);
  EXPECT_TRUE(monitor.is_running());
  EXPECT_EQ(monitor.get_monitored_parameters(), std::vector<std::string>{});
  e.processor.stop();
  EXPECT_FALSE(monitor.is_running());
  // The polling task must end before the runtime stops: its frame holds the
  // application.
  after_next_monitor_tick(e.t.app);
}

// An update started just before a deactivation may run after the stop: it
// must leave the stopped monitor stopped, since nothing would stop it again.
TEST(GraphMonitors, UpdateAfterStopNeverStartsTheMonitor) {
  Engine e(1);
  using test::node_json;
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json(
      "i1", "One", true, {node_json("p", "vts-parameter-trigger", Json{{"parameterId", "MouthOpen"}})})})));
  e.processor.stop();
  test::run_sync(e.t.app, e.processor.update_parameter_monitoring());
  ASSERT_TRUE(e.processor.update_instance_activation("i1", true));
  ASSERT_TRUE(e.processor.update_instance_nodes_with_state(
      "i1", {*json::read<GraphNode>(node_json("q", "vts-parameter-trigger", Json{{"parameterId", "A"}}))},
      std::nullopt));
  after_queued_work(e.t.app);  // the spawned updates have run
  ParameterMonitor monitor = *e.processor.parameter_monitor()->with([](auto& slot) { return slot; });
  EXPECT_FALSE(monitor.is_running());
  EXPECT_TRUE(e.t.sink->named("parameter_monitoring_started").empty());
  // A monitor that had run even briefly could have left a request here, which the check on
  // is_running() alone would miss.
  EXPECT_TRUE(e.t.sink->named("vts_parameter_monitor_batch_request").empty());
}

// Loading a graph whose focus node is inactive creates no monitor. The first activation creates
// and starts it, and later changes switch that same one off and on. Each check follows its call
// directly, so these changes take effect before the call returns.
TEST(GraphMonitors, FocusMonitorCountsInactiveNodesButStartsOnlyForActiveOnes) {
  Engine e;
  using test::node_json;
  e.processor.update_multi_graph(graph_from(
      test::multi_graph_json({test::instance_json("i1", "One", false, {node_json("f", "windows-focus-trigger")})})));
  auto slot = e.t.app.state<Shared<std::optional<WindowsFocusMonitor>>>();
  EXPECT_FALSE(slot->with([](auto& s) { return s.has_value(); }));
  ASSERT_TRUE(e.processor.update_instance_activation("i1", true));
  // A copy of the monitor handle; it follows the state of the one in the slot.
  auto monitor = slot->with([](auto& s) { return s; });
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->is_monitoring());
  ASSERT_TRUE(e.processor.update_instance_activation("i1", false));
  EXPECT_FALSE(monitor->is_monitoring());
  ASSERT_TRUE(e.processor.update_instance_activation("i1", true));
  EXPECT_TRUE(slot->with([](auto& s) { return s->is_monitoring(); })) << "the stored monitor is reused";
  e.processor.stop();
  EXPECT_FALSE(monitor->is_monitoring());
}

// Promises order per producer and none between producers: the four streams may mix freely, but
// each must arrive as it was sent.
TEST(GraphEventQueue, ManyProducersKeepTheirOrder) {
  auto [sender, receiver] = make_graph_event_queue();
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each thread gets its own sender and its own value of p. By reference, p would change under
    // the thread as the loop goes on.
    producers.emplace_back([&, p, s = sender] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(s.send(ExecuteNode{std::to_string(p), std::to_string(i), 0}));
    });
  }
  // Joined before reading, so that an empty queue below means that everything has been taken and
  // not that a producer is slow.
  for (auto& t : producers) t.join();
  std::vector<int> next(4, 0);
  int total = 0;
  while (auto event = receiver.try_receive()) {
    const auto& e = std::get<ExecuteNode>(*event);
    const int p = std::stoi(e.instance_id);
    // For each producer the next number is expected, so a lost, doubled or swapped event shows at
    // the place where it happened.
    EXPECT_EQ(std::stoi(e.node_id), next[p]++);
    ++total;
  }
  EXPECT_EQ(total, 4 * kPerProducer);
  // Closing the receiving end is what makes the sender fail afterwards.
  receiver.close();
  auto refused = sender.send(ExecuteNode{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "channel closed");
}

// Each of the three rounds starts a receiver on an empty queue and ends its wait in another way.
// An event is returned; wake() and close() both return nothing, so the empty result alone does not
// tell them apart.
TEST(GraphEventQueue, WaitingReceiverWakesForSendWakeAndClose) {
  TestApp t;
  auto [sender, receiver] = make_graph_event_queue();
  auto wait = [&] {
    // The lambda is handed over uncalled. Asio then keeps it for as long as the coroutine runs, so
    // its captured reference stays usable inside.
    return boost::asio::co_spawn(
        t.app.runtime().executor(),
        [&receiver]() -> asio::awaitable<std::optional<GraphEvent>> { co_return co_await receiver.receive(); },
        boost::asio::use_future);
  };
  auto first = wait();
  // Lets the receiver go to sleep first, so that the send has to wake it instead of finding it not
  // yet waiting.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sender.send(VtsHotkeyTriggered{"h"}));
  auto got = first.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<VtsHotkeyTriggered>(*got).hotkey_id, "h");

  auto second = wait();
  std::this_thread::sleep_for(20ms);
  sender.wake();
  EXPECT_FALSE(second.get());

  auto third = wait();
  std::this_thread::sleep_for(20ms);
  receiver.close();
  EXPECT_FALSE(third.get());
}

// Every trigger kind reaches the nodes of its own type and no other: one
// active instance holds one node of each row's type (with the row's data,
// which lets its kind's filter pass), every type run by a probe, and each
// event must first run the node of its kind's type.
struct KindCase {
  std::string name;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
  GraphEvent event;
  std::string node_type;
  // Stays an empty object for kinds whose nodes need no settings to match.
  Json data = Json::object();
};

class TriggerKinds : public ::testing::TestWithParam<KindCase> {};

WindowsFocusChanged focus_to(std::string process) {
  WindowsFocusChanged change;
  change.current_app = WindowInfo{.process_name = std::move(process)};
  return change;
}

// Serves as the list of parameters and as the list of nodes in each test's graph, so a new row is
// tested itself and also becomes one more node that the other events must leave alone.
const std::vector<KindCase>& kind_cases() {
  static const std::vector<KindCase> cases = {
      {"VtsHotkey", VtsHotkeyTriggered{"hk"}, "vts-hotkey-trigger", Json{{"vtsHotkeyId", "hk"}}},
      {"VtsModelLoaded", VtsModelLoaded{true, "Model", "m1"}, "vts-model-loaded-trigger"},
      {"VtsFaceTracking", VtsFaceTrackingChanged{true, false, false}, "vts-face-tracking-trigger"},
      {"VtsParameter", VtsParameterValueChanged{"P", 0.0, 1.0, {}}, "vts-parameter-trigger",
       Json{{"parameterId", "P"}}},
      {"TwitchFollower", TwitchFollower{"a"}, "twitch-follower-trigger"},
      {"TwitchSubscribe", TwitchSubscribe{"a", "1000", false}, "twitch-subscribe-trigger"},
      {"TwitchGiftSub", TwitchGiftSub{"a", "a", 1, "1000", {}, false}, "twitch-gift-sub-trigger"},
      {"TwitchCheer", TwitchCheer{"a", 100, "hi", false}, "twitch-cheer-trigger"},
      {"TwitchRaid", TwitchRaid{"a", 5}, "twitch-raid-trigger"},
      {"TwitchChat", TwitchChat{.message_id = "m", .user_name = "a", .message = "hi"}, "twitch-chat-trigger"},
      {"TwitchBan", TwitchBan{.user_name = "a", .is_permanent = true}, "twitch-ban-trigger"},
      {"TwitchStreamStatus", TwitchStreamStatus{.stream_type = "live"}, "twitch-online-trigger"},
      {"WindowsFocus", focus_to("obs"), "windows-focus-trigger", Json{{"targetApplication", "obs"}}},
      {"ObsStreamStatus", ObsStreamStatus{"Started", {}}, "obs-stream-state-trigger"},
      {"ObsSceneChanged", ObsSceneChanged{"S", ""}, "obs-scene-changed-trigger"},
      {"ObsSourceVisibility", ObsSourceVisibility{"Cam", "", "S", "", true}, "obs-source-visibility-trigger"},
      {"ObsRecordingState", ObsRecordingState{"Started", {}, {}}, "obs-recording-state-trigger"},
      {"ObsTransitionStarted", ObsSceneTransitionStarted{"Fade", ""}, "obs-scene-transition-started-trigger"},
      {"ObsTransitionEnded", ObsSceneTransitionEnded{"Fade", ""}, "obs-scene-transition-ended-trigger"},
      {"ObsFilterEnableState", ObsFilterEnableState{"Cam", "Blur", true}, "obs-filter-enable-state-trigger"},
      {"ObsMediaInputAction", ObsMediaInputAction{"Clip", "", "play"}, "obs-media-input-action-trigger"},
      {"ObsInputMuteState", ObsInputMuteState{"Mic", "", true}, "obs-audio-state-trigger"},
      {"ObsInputVolumeChanged", ObsInputVolumeChanged{"Mic", "", 0.5}, "obs-input-volume-changed-trigger"},
      {"ObsVirtualCamState", ObsVirtualCamState{true, "Started"}, "obs-virtual-cam-state-trigger"},
      {"ObsScreenshotSaved", ObsScreenshotSaved{"/shots/a.png"}, "obs-screenshot-saved-trigger"},
  };
  return cases;
}

TEST_P(TriggerKinds, RunTheNodesOfTheirOwnType) {
  const auto& c = GetParam();
  Engine e;
  std::vector<Json> nodes;
  for (const auto& row : kind_cases()) {
    // The probe takes the place of the built-in executor, so a run leaves its mark and nothing
    // else of the real node happens.
    e.add_probe(row.node_type, NodeExecutionResult::stop());
    // The type doubles as the node's id, so the mark of a run names the type that was reached.
    nodes.push_back(test::node_json(row.node_type, row.node_type, row.data));
  }
  e.processor.update_multi_graph(graph_from(test::multi_graph_json({test::instance_json("i1", "All", true, nodes)})));
  e.start();
  ASSERT_TRUE(e.processor.post(c.event));
  // The first run is enough to judge by: an event that reached a wrong type first would put that
  // type at the front.
  test::eventually([&] { return !e.marks().empty(); });
  EXPECT_EQ(e.marks().front(), "run " + c.node_type);
}

INSTANTIATE_TEST_SUITE_P(Graph, TriggerKinds, ::testing::ValuesIn(kind_cases()), test::RowName{});

}  // namespace
}  // namespace lumisk
