// The graph engine driven from outside, through lumisk-cmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "graph/graph_fixtures.h"
#include "graph/parameter_monitor/parameter_monitor.h"
#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test starts a process of its own and judges it by command answers, events, log lines and,
// for resource use, its /proc entry. The usual path is to activate the processor, push a graph,
// trigger a node, and wait until an expected count is reached. Where the exact number matters, a
// quiet period follows and the count is taken again, so that a surplus shows up too. Events and
// log lines accumulate for as long as the process lives, so expected counts in later steps include
// the earlier ones.
void activate(Driver& s) { ok(s.call("activate_graph")); }

// The tests call this after activate(), since the graph is held by the processor.
void push(Driver& s, Json multi_graph) {
  ok(s.call("update_multi_instance_graph", Json{{"multiGraph", std::move(multi_graph)}}));
}

TEST(GraphDriver, FreshStartHasNoProcessor) {
  Driver s;
  EXPECT_EQ(ok(s.call("is_graph_active")), Json(false));
  EXPECT_EQ(err(s.call("trigger_graph_node", Json{{"nodeId", "a"}})), "Graph processor not initialized");
  EXPECT_EQ(err(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "i"}, {"nodeId", "a"}})),
            "Graph processor not initialized");
  EXPECT_EQ(err(s.call("get_multi_instance_graph")), "Graph processor not initialized");
  EXPECT_EQ(err(s.call("update_instance_activation", Json{{"instanceId", "i"}, {"isActive", true}})),
            "Graph processor not initialized");
  // Argument conversion comes before the body, with or without a processor.
  EXPECT_EQ(err(s.call("update_multi_instance_graph", Json{{"multiGraph", Json::object()}})),
            "invalid args `multiGraph` for command `update_multi_instance_graph`: missing field `instances`");
  // The nested braces build an array with one node that has only an id, so conversion gets as far
  // as the node and reports its missing type.
  EXPECT_EQ(err(s.call("update_instance_nodes", Json{{"instanceId", "i"}, {"nodes", Json{{{"id", "a"}}}}})),
            "invalid args `nodes` for command `update_instance_nodes`: missing field `type`");
}

TEST(GraphDriver, ActivateTwiceKeepsOneProcessor) {
  Driver s;
  activate(s);
  activate(s);
  EXPECT_EQ(s.wait_events("graph_activated", 2).size(), 2u);
  // Log lines travel on another pipe than the answers: wait for them.
  EXPECT_TRUE(s.wait_log("[GraphCommands] Graph processor activated successfully", 2));
  // The second activation repeats the event and the success line but not the initialization, so
  // the existing processor was kept.
  EXPECT_EQ(s.count_log("[GraphCommands] Graph processor initialized and started"), 1u);
  EXPECT_EQ(ok(s.call("is_graph_active")), Json(true));
  EXPECT_EQ(ok(s.call("get_multi_instance_graph")).dump(), R"({"instances":[]})");
  ok(s.call("execute_graph"));
  ok(s.call("activate_graph"));
  EXPECT_TRUE(s.wait_log("[GraphCommands] Graph processor activated successfully", 3));
  EXPECT_EQ(s.count_log("[GraphCommands] Graph processor initialized and started"), 1u);
}

TEST(GraphDriver, ManualTriggerCounterAndHotkeyAction) {
  Driver s;
  activate(s);
  // The chain is m -> c -> h. The counter lets the flow through only when it reaches its target,
  // so the hotkey should fire on the third trigger alone.
  push(s, multi_graph_json(
              {instance_json("i1", "Main", true,
                             {node_json("m", "manual-trigger"), node_json("c", "counter", Json{{"targetCount", 3}}),
                              node_json("h", "vts-hotkey-action", Json{{"actionHotkeyId", "HK1"}})},
                             {edge_json("e1", "m", "c"), edge_json("e2", "c", "h")})}));

  // The third update shows 0, not 3: reaching the target resets the counter before the update goes
  // out.
  const std::vector<std::string> expected_updates = {
      R"({"currentCount":1,"instanceId":"i1","nodeId":"c","targetCount":3})",
      R"({"currentCount":2,"instanceId":"i1","nodeId":"c","targetCount":3})",
      R"({"currentCount":0,"instanceId":"i1","nodeId":"c","targetCount":3})",
  };
  for (std::size_t run = 0; run < 3; ++run) {
    ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "i1"}, {"nodeId", "m"}}));
    // Waiting for the update before the next trigger keeps the three runs apart, so each update
    // can be matched to its own run.
    auto updates = s.wait_events("graph_node_data_updated", run + 1);
    ASSERT_EQ(updates.size(), run + 1);
    EXPECT_EQ(json::dump(updates[run]), expected_updates[run]);
    if (run < 2) {
      EXPECT_TRUE(s.events("vts_request").empty()) << "no request before the third run";
    }
  }
  auto requests = s.wait_events("vts_request", 1);
  // The first request ends the wait at once; the pause gives a second, unwanted one time to arrive
  // before the events are read again.
  quiet_period(300ms);
  requests = s.events("vts_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::dump(requests[0]), R"({"type":"trigger_vts_hotkey","data":{"hotkey_id":"HK1"}})");

  // The manual trigger posts its targets through the queue: no edge event for
  // m -> c; the counter's pass follows its edge with one.
  std::vector<std::string> edges;
  for (const auto& e : s.events("graph_edge_triggered")) edges.push_back(json::dump(e));
  EXPECT_EQ(edges,
            std::vector<std::string>{R"({"edgeId":"e2","instanceId":"i1","sourceNodeId":"c","targetNodeId":"h"})"});

  // The manual trigger announces itself once per run (it yields Stop).
  std::size_t manual_events = 0;
  for (const auto& e : s.events("graph_node_triggered")) manual_events += e["nodeId"] == "m" ? 1 : 0;
  EXPECT_EQ(manual_events, 3u);
  const auto triggered = s.events("graph_node_triggered");
  ASSERT_FALSE(triggered.empty());
  EXPECT_EQ(json::dump(triggered[0]),
            R"({"instanceId":"i1","nodeId":"m","nodeLabel":"manual-trigger Node","nodeType":"manual-trigger"})");

  // Run-time state is kept in the back end's copy, key-sorted.
  const Json graph = ok(s.call("get_multi_instance_graph"));
  // The node was pushed with targetCount alone. The currentCount found here was added by the runs,
  // and it is 0 after the reset on the third.
  EXPECT_EQ(json::dump(graph["instances"][0]["nodes"][1]["data"]), R"({"currentCount":0,"targetCount":3})");
}

TEST(GraphDriver, ModelPositionRequestKeepsBuildOrder) {
  Driver s;
  activate(s);
  // Only positionX is set. The log line shows the other axes as 0, but the request leaves them
  // out. The fade time of 5 goes out as 2.0.
  push(s, multi_graph_json({instance_json(
              "i1", "Main", true, {node_json("p", "vts-model-position", Json{{"positionX", 0.5}, {"fadeTime", 5}})})}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "p"}}));
  auto requests = s.wait_events("vts_request", 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      json::dump(requests[0]),
      R"({"type":"trigger_vts_model_move","data":{"timeInSeconds":2.0,"valuesAreRelativeToModel":true,"positionX":0.5}})");
  EXPECT_TRUE(s.wait_log("[ModelPositionActionNode] Moving model: X:0.5, Y:0, R:0, S:0, F:2s"));
}

TEST(GraphDriver, TriggerGraphNodeErrors) {
  Driver s;
  activate(s);
  // Node x exists only in the inactive instance. A trigger by node id alone looks through active
  // instances and fails with an error.
  push(s, multi_graph_json({instance_json("i1", "A", false, {node_json("x", "delay")}),
                            instance_json("i2", "B", true, {node_json("y", "unknown-kind")})}));
  EXPECT_EQ(err(s.call("trigger_graph_node", Json{{"nodeId", "x"}})), "Node 'x' not found in any active instance");
  // With an instance named, the command answers without an error even when the instance is unknown
  // or inactive; the log line is the only sign that nothing ran.
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "nope"}, {"nodeId", "x"}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Instance nope not found for node execution"));
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "i1"}, {"nodeId", "x"}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Cannot execute node x in inactive instance A (i1)"));
}

// A cycle runs until the bound, and the rest of the back end stays responsive.
TEST(GraphDriver, CycleStopsAtTheBound) {
  Driver s;
  activate(s);
  // Through the queue: two delay nodes posting each other.
  push(s, multi_graph_json({instance_json("i1", "Loop", true,
                                          {node_json("d1", "delay", Json{{"delayMs", 30}}),
                                           node_json("d2", "delay", Json{{"delayMs", 30}})},
                                          {edge_json("e1", "d1", "d2"), edge_json("e2", "d2", "d1")}),
                            instance_json("i2", "Edges", true, {node_json("a", "counter"), node_json("b", "counter")},
                                          {edge_json("f1", "a", "b"), edge_json("f2", "b", "a")})}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "d1"}}));
  // Each delay logs one line as it starts, so counting these lines counts the runs of both delay
  // nodes.
  auto delay_runs_in = [](const DriverOutput& o) {
    std::size_t n = 0;
    for (const auto& l : o.log_lines()) n += l.starts_with("[DelayNode] Starting 30ms delay") ? 1 : 0;
    return n;
  };
  // Counting d1 as hop 0, the even hops fall on d1, so hop 64 is d1 and the refused next one is
  // d2. That makes 65 runs in all, the number checked at the end.
  const std::string bound_d =
      "[GraphProcessor] Propagation stopped at node d2 in instance i1: the chain reached 64 hops";
  // Asked while the chain runs: starvation would hold the answer until the
  // chain (64 delays of 30 ms) has ended, so the answer must come before its end.
  EXPECT_TRUE(s.wait_for([&](const DriverOutput& o) { return delay_runs_in(o) >= 2; }));
  EXPECT_EQ(ok(s.call("is_graph_active")), Json(true));
  EXPECT_EQ(s.count_log(bound_d), 0u) << "the command waited for the chain";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ok(s.call("is_graph_active")), Json(true));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(s.wait_log(bound_d, 1, 10s));

  // Along edges: 64 edges followed, then one cut.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
  // The 64th edge leads back to a, since 64 is even. Its next edge is the one that is cut, so the
  // line names a.
  const std::string bound_e =
      "[GraphProcessor] Propagation stopped at node a in instance i2: the chain reached 64 hops";
  EXPECT_TRUE(s.wait_log(bound_e, 1, 10s));
  // Events and log lines travel on different pipes: wait for the events too.
  auto edge_events_in = [](const DriverOutput& o) {
    std::size_t n = 0;
    for (const auto& e : o.events("graph_edge_triggered")) n += e["instanceId"] == "i2" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(s.wait_for([&](const DriverOutput& o) { return edge_events_in(o) >= 64; }));
  quiet_period(200ms);
  // The final counts are taken from one snapshot, so they all describe the same moment.
  const DriverOutput o = s.output();
  EXPECT_EQ(edge_events_in(o), 64u);
  EXPECT_EQ(o.count_log(bound_d), 1u);
  EXPECT_EQ(o.count_log(bound_e), 1u);
  EXPECT_EQ(delay_runs_in(o), 65u);
}

// Returns the number after the key, or -1 if the file or the key is missing. The conversion skips
// the leading tab and stops at the unit, so "VmRSS:   5120 kB" gives 5120. The colon is part of
// the comparison, so a longer key with the same beginning does not match.
long proc_status_field(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

constexpr std::string_view kBudgetLine = "[GraphProcessor] Run budget of 1024 nodes spent, stopping propagation";

// Payloads that are not objects are passed over, because value() throws on them; a missing key
// gives null, which equals no string.
std::size_t count_events(const Driver& s, std::string_view name, std::string_view key, std::string_view value) {
  std::size_t n = 0;
  for (const auto& e : s.events(name)) n += e.is_object() && e.value(std::string(key), Json()) == value ? 1 : 0;
  return n;
}

// Comparing only the beginning lets lines with differing endings count together, such as the delay
// starts that go on to name their node.
std::size_t count_log_prefix(const Driver& s, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& l : s.log_lines()) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}

// A request without a hotkey_id, such as a model move, yields the empty string and is not counted.
std::size_t hotkey_requests(const Driver& s, std::string_view hotkey) {
  std::size_t n = 0;
  for (const auto& r : s.events("vts_request")) n += r["data"].value("hotkey_id", "") == hotkey ? 1 : 0;
  return n;
}

// Two paths through a cycle double the runs at every hop: the depth bound
// would let them run ~2^64 nodes. The root event's budget stops each at 1024
// runs past the root's own.
TEST(GraphDriver, CyclesWithTwoPathsStopAtTheRunBudget) {
  Driver s;
  activate(s);
  auto hotkey = [](const std::string& id) {
    return node_json(id, "vts-hotkey-action", Json{{"actionHotkeyId", "HK_" + id}});
  };
  // Node a has two edges to itself, so each run causes two more. In the diamond, B and C both lead
  // to D, so each lap doubles the runs of A. The manual trigger repeats the first shape, but posts
  // its targets through the queue.
  push(s,
       multi_graph_json({instance_json("i1", "Edges", true, {node_json("a", "unknown-kind")},
                                       {edge_json("a1", "a", "a"), edge_json("a2", "a", "a")}),
                         instance_json("i2", "Diamond", true, {hotkey("A"), hotkey("B"), hotkey("C"), hotkey("D")},
                                       {edge_json("ab", "A", "B"), edge_json("ac", "A", "C"), edge_json("bd", "B", "D"),
                                        edge_json("cd", "C", "D"), edge_json("da", "D", "A")}),
                         instance_json("i3", "Queue", true, {node_json("m", "manual-trigger")},
                                       {edge_json("m1", "m", "m"), edge_json("m2", "m", "m")})}));

  // Along edges, through the fallback of a type without an executor.
  const std::string fallback = "[GraphProcessor] Unknown node type: unknown-kind";
  // The second round shows that a new trigger brings a new budget. Counts accumulate: after it
  // there must be 2 * 1025 runs and 2 * 1024 edges, one edge fewer per trigger because the first
  // run was not reached along an edge.
  for (std::size_t root = 1; root <= 2; ++root) {
    ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
    ASSERT_TRUE(s.wait_log(kBudgetLine, root, 10s));
    // The line comes when the last run is taken; the runs taken before it
    // may still be waiting their turn.
    EXPECT_TRUE(eventually([&] { return count_log_prefix(s, fallback) >= root * 1025; }));
    quiet_period(200ms);
    EXPECT_EQ(count_log_prefix(s, fallback), root * 1025);
    EXPECT_EQ(count_events(s, "graph_edge_triggered", "instanceId", "i1"), root * 1024);
    EXPECT_EQ(s.count_log(kBudgetLine), root) << "one line per root event";
  }

  // The diamond of hotkey actions: one request per run.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "A"}}));
  ASSERT_TRUE(s.wait_log(kBudgetLine, 3, 10s));
  // The four hotkeys are added together because the order of the runs decides how the budget is
  // divided among them; only the total is fixed.
  auto requests = [&] {
    std::size_t n = 0;
    for (const char* id : {"A", "B", "C", "D"}) n += hotkey_requests(s, std::string("HK_") + id);
    return n;
  };
  EXPECT_TRUE(eventually([&] { return requests() >= 1025; }));
  quiet_period(200ms);
  EXPECT_EQ(requests(), 1025u);

  // Through the queue: the manual trigger's posts carry the budget along,
  // and repeated cascades leave the memory flat.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "m"}}));
  // This is the fourth budget line: two came from node a, one from the diamond, and this one from
  // the queue.
  ASSERT_TRUE(s.wait_log(kBudgetLine, 4, 10s));
  auto manual_runs = [&] { return count_events(s, "graph_node_triggered", "nodeId", "m"); };
  EXPECT_TRUE(eventually([&] { return manual_runs() >= 1025; }));
  quiet_period(200ms);
  EXPECT_EQ(manual_runs(), 1025u);
  // Memory is measured after the earlier cascades have run, so the growth they needed is already
  // included. The variable is marked as possibly unused because the comparison is left out under
  // the address sanitizer.
  [[maybe_unused]] const long rss_before = proc_status_field(s.pid(), "VmRSS");
  // Waiting for the budget line before the next trigger keeps the ten cascades apart. With the one
  // before them they make 11 * 1025 = 11275 runs.
  for (std::size_t root = 5; root <= 14; ++root) {
    ok(s.call("trigger_graph_node", Json{{"nodeId", "m"}}));
    ASSERT_TRUE(s.wait_log(kBudgetLine, root, 10s));
  }
  EXPECT_TRUE(eventually([&] { return manual_runs() >= 11u * 1025; }));
  quiet_period(200ms);
  EXPECT_EQ(manual_runs(), 11u * 1025);
  [[maybe_unused]] const long rss_after = proc_status_field(s.pid(), "VmRSS");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(rss_after - rss_before, 4096) << "kB: " << rss_before << " -> " << rss_after;
#endif
  EXPECT_EQ(s.count_log(kBudgetLine), 14u);
}

// Part of no cascade, the nodes an event matches all run, as the event's
// line counts them; what they cause shares the event's budget.
TEST(GraphDriver, EveryMatchedHotkeyTriggerRuns) {
  Driver s;
  activate(s);
  std::vector<Json> instances;
  // The 200 instances hold ten matching triggers each, 2000 in all, which is more than the budget
  // of 1024. Each trigger has an edge to its instance's x, so the edges ask for 2000 runs as well.
  for (std::size_t i = 0; i < 200; ++i) {
    std::vector<Json> nodes{node_json("x", "unknown-kind")};
    std::vector<Json> edges;
    for (std::size_t t = 0; t < 10; ++t) {
      const std::string id = "t" + std::to_string(t);
      nodes.push_back(node_json(id, "vts-hotkey-trigger", Json{{"vtsHotkeyId", "HK"}, {"label", "Many"}}));
      edges.push_back(edge_json(id + "x", id, "x"));
    }
    instances.push_back(instance_json("i" + std::to_string(i), "Many", true, nodes, edges));
  }
  push(s, multi_graph_json(instances));
  ok(s.call("trigger_vts_hotkey_in_graph", Json{{"hotkeyId", "HK"}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] VTS hotkey triggered 2000 nodes across 200 active instances"));
  const std::string executed = "[HotkeyTriggerNode] Hotkey trigger executed: Many";
  const std::string fallback = "[GraphProcessor] Unknown node type: unknown-kind";
  ASSERT_TRUE(s.wait_log(kBudgetLine, 1, 10s));
  EXPECT_TRUE(eventually([&] { return s.count_log(executed) >= 2000 && count_log_prefix(s, fallback) >= 1024; }));
  quiet_period(200ms);
  EXPECT_EQ(s.count_log(executed), 2000u);
  // The budget limits only what the triggers cause, so x runs 1024 times although 2000 edges lead
  // to it. There is no extra one as in the test above, because the runs outside the budget are the
  // triggers' own.
  EXPECT_EQ(count_log_prefix(s, fallback), 1024u);
  EXPECT_EQ(s.count_log(kBudgetLine), 1u);
}

// A cascade does not hold up the rest of the graph: a hotkey action in
// another instance, triggered while cascades spread, runs among their runs
// instead of behind them. Once a run waited for its children, the hotkey
// waited for every cascade ahead of it, seconds when they were long.
TEST(GraphDriver, OtherInstancesRunDuringACascade) {
  Driver s;
  activate(s);
  // One trigger starts a cascade in each of these instances, long enough
  // together that the hotkey's trigger, sent when the first answer is in,
  // comes while they spread however busy the machine is.
  constexpr std::size_t kCascades = 16;
  std::vector<Json> instances;
  for (std::size_t i = 0; i < kCascades; ++i) {
    const std::string id = "e" + std::to_string(i);
    // Every one of these instances has a node with the id "a", so a single trigger by node id
    // starts all the cascades.
    instances.push_back(instance_json(id, "Edges", true, {node_json("a", "unknown-kind")},
                                      {edge_json(id + "a1", "a", "a"), edge_json(id + "a2", "a", "a")}));
  }
  instances.push_back(instance_json("other", "Other", true,
                                    {node_json("h", "vts-hotkey-action", Json{{"actionHotkeyId", "HK_OTHER"}})}));
  push(s, multi_graph_json(instances));
  // Looks at raw output lines instead of one event type, because the comparison below needs
  // positions in the whole stream. The prefix "e" leaves out the instance "other".
  auto cascade_edges = [](const Json& line) {
    return line.is_object() && line.value("event", "") == "graph_edge_triggered" &&
           line["payload"].value("instanceId", "").starts_with("e");
  };

  // The second call goes out only after the first is answered, so the cascades have been requested
  // by the time the hotkey is.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "other"}, {"nodeId", "h"}}));
  // Each instance's cascade has a budget of its own, so sixteen lines are due, with 16 * 1024 =
  // 16384 edge events to match.
  ASSERT_TRUE(s.wait_log(kBudgetLine, kCascades));
  ASSERT_TRUE(s.wait_for([&](const DriverOutput& o) {
    return static_cast<std::size_t>(std::count_if(o.lines.begin(), o.lines.end(), cascade_edges)) >= kCascades * 1024;
  }));
  quiet_period(200ms);
  EXPECT_EQ(hotkey_requests(s, "HK_OTHER"), 1u);

  // Order on the one stream of events, which a slow machine does not change:
  // the cascades' events were all queued ahead of the hotkey's.
  std::optional<std::size_t> hotkey_at;
  std::size_t last_edge_at = 0;
  const auto lines = s.output().lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    if (cascade_edges(line)) last_edge_at = i;
    if (line.is_object() && line.value("event", "") == "vts_request" &&
        line["payload"]["data"].value("hotkey_id", "") == "HK_OTHER") {
      hotkey_at = i;
    }
  }
  ASSERT_TRUE(hotkey_at.has_value());
  // One cascade edge after the hotkey's request is enough to show that the request did not wait
  // for all of them.
  EXPECT_LT(*hotkey_at, last_edge_at) << "the hotkey waited for the cascades";
}

// Deactivation halts what the processor set going: cascades along edges,
// chains of delays and waits of any length.
TEST(GraphDriver, DeactivationHaltsRunningCascades) {
  Driver s;
  activate(s);
  // All three exceed a clock that counts nanoseconds in a signed 64-bit number: even the smallest,
  // 10^13 ms, is 10^19 ns against a limit of about 9.2 * 10^18. The last value does not even fit a
  // signed count of milliseconds.
  const std::uint64_t waits[] = {10'000'000'000'000ULL,
                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                                 std::numeric_limits<std::uint64_t>::max()};
  std::vector<Json> long_nodes = {node_json("go", "manual-trigger"),
                                  node_json("h", "vts-hotkey-action", Json{{"actionHotkeyId", "HK_LATE"}})};
  std::vector<Json> long_edges;
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    const std::string id = "w" + std::to_string(i);
    long_nodes.push_back(node_json(id, "delay", Json{{"delayMs", waits[i]}, {"label", id}}));
    long_edges.push_back(edge_json("go" + id, "go", id));
    // Each wait leads to the hotkey action, so a wait that ended early would show up as an HK_LATE
    // request as well as in the log.
    long_edges.push_back(edge_json(id + "h", id, "h"));
  }
  push(s, multi_graph_json({instance_json("i1", "Edges", true, {node_json("a", "unknown-kind")},
                                          {edge_json("a1", "a", "a"), edge_json("a2", "a", "a")}),
                            instance_json("i2", "Delays", true,
                                          {node_json("d1", "delay", Json{{"delayMs", 100}}),
                                           node_json("d2", "delay", Json{{"delayMs", 100}})},
                                          {edge_json("e1", "d1", "d2"), edge_json("e2", "d2", "d1")}),
                            instance_json("i3", "Long", true, long_nodes, long_edges)}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "go"}}));
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    EXPECT_TRUE(s.wait_log(fmt::format("[DelayNode] Starting {}ms delay for: w{}", waits[i], i)));
  }
  // A wait past the clock's end does not overflow into the past.
  quiet_period(2s);
  EXPECT_EQ(count_log_prefix(s, "[DelayNode] Delay completed for: w"), 0u);
  EXPECT_EQ(hotkey_requests(s, "HK_LATE"), 0u);

  // A chain of delays and five cascades along edges are set going, and the deactivation follows
  // without a wait, so it arrives while work is still pending.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "d1"}}));
  for (int i = 0; i < 5; ++i) ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
  ok(s.call("deactivate_graph"));
  // Output sent before the deactivation may still be on its way; the counts taken after this pause
  // are the baseline.
  quiet_period(100ms);
  const std::size_t edges = s.events("graph_edge_triggered").size();
  const std::size_t delays = count_log_prefix(s, "[DelayNode] Starting 100ms delay");
  // This pause is five times the chain's delay, so a chain that was still alive would log several
  // more starts.
  quiet_period(500ms);
  EXPECT_EQ(s.events("graph_edge_triggered").size(), edges) << "edges followed after the deactivation";
  EXPECT_EQ(count_log_prefix(s, "[DelayNode] Starting 100ms delay"), delays);
  // A chain that ran to its depth bound would start 65 delays, as the test of the bound counts
  // them.
  EXPECT_LT(delays, 65u) << "the delay chain ran to its depth bound";
  // Every long wait reports that it was cancelled, so deactivation wakes the sleepers instead of
  // leaving them to their time.
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    EXPECT_TRUE(s.wait_log(fmt::format("[DelayNode] Delay cancelled for: w{} - graph processor stopped", i)));
  }
  EXPECT_EQ(hotkey_requests(s, "HK_LATE"), 0u);
}

TEST(GraphDriver, EdgeUpdatesDropDanglingEdgesAndCreateInstances) {
  Driver s;
  activate(s);
  push(s, multi_graph_json({instance_json("i1", "Main", true, {node_json("a", "delay"), node_json("b", "delay")})}));
  // No node x exists, so e2 is dropped and e1 stays. The call still succeeds, and the number of
  // dropped edges appears only in the log.
  ok(s.call("update_instance_edges",
            Json{{"instanceId", "i1"}, {"edges", Json{edge_json("e1", "a", "b"), edge_json("e2", "a", "x")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Cleaned up 1 invalid edges from instance: Main"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Updated edges for instance: Main (1 edges)"));

  // An instance created by an edge update keeps its edge although neither p nor q exists, and it
  // starts out inactive. The cleanup seen above is not applied to it.
  ok(s.call("update_instance_edges", Json{{"instanceId", "new1"}, {"edges", Json{edge_json("e9", "p", "q")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new1 (1 edges)"));
  ok(s.call("update_instance_nodes", Json{{"instanceId", "new2"}, {"nodes", Json{node_json("n", "delay")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new2 (1 nodes, active: true)"));
  // For an instance created by a node update, the nodes decide the state: with one node it starts
  // active, with none inactive.
  ok(s.call("update_instance_nodes", Json{{"instanceId", "new3"}, {"nodes", Json::array()}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new3 (0 nodes, active: false)"));
  ok(s.call("update_instance_activation", Json{{"instanceId", "new4"}, {"isActive", true}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new4 (active: true)"));

  const Json graph = ok(s.call("get_multi_instance_graph"));
  ASSERT_EQ(graph["instances"].size(), 5u);
  EXPECT_EQ(json::dump(graph["instances"][0]["edges"]),
            R"([{"id":"e1","source":"a","target":"b","source_handle":null,"target_handle":null}])");
  // New instances are appended in the order of their creation, so index 1 is new1, right after the
  // pushed i1.
  const Json& created = graph["instances"][1];
  EXPECT_EQ(created["name"], "Graph Instance new1");
  EXPECT_EQ(created["is_active"], false);
  EXPECT_EQ(created["edges"].size(), 1u);
  EXPECT_EQ(created["nodes"].size(), 0u);
  EXPECT_NE(created["last_modified"], Json(1700000000000ULL));
}

TEST(GraphDriver, ParameterMonitorPollsAndReportsChanges) {
  Driver s;
  EXPECT_EQ(err(s.call("add_parameter_to_monitor", Json{{"parameterName", "MouthOpen"}})),
            "Parameter monitor not initialized");
  // A blank name is refused for its own reason although no monitor exists yet, so the name is
  // checked first.
  EXPECT_EQ(err(s.call("add_parameter_to_monitor", Json{{"parameterName", "   "}})), "Parameter name cannot be empty");
  EXPECT_EQ(ok(s.call("get_monitored_parameters")), Json::array());
  EXPECT_EQ(ok(s.call("is_parameter_monitoring_running")), Json(false));

  ok(s.call("start_parameter_monitoring"));
  ok(s.call("add_parameter_to_monitor", Json{{"parameterName", "MouthOpen"}}));
  auto batches = s.wait_events("vts_parameter_monitor_batch_request", 5);
  ASSERT_GE(batches.size(), 5u);
  // The number at the end of the request id is the time of the poll in milliseconds. The timing
  // checks use it, so delays in delivering the events do not count.
  const std::regex id_form("param_monitor_batch_([0-9]+)");
  std::vector<long long> stamps;
  for (const auto& b : batches) {
    EXPECT_EQ(b["parameter_names"], Json::array({"MouthOpen"}));
    std::smatch m;
    const std::string id = b["request_id"].get<std::string>();
    ASSERT_TRUE(std::regex_match(id, m, id_form)) << id;
    stamps.push_back(std::stoll(m[1]));
  }
  // Five stamps enclose four gaps: if first and last are 1000 ms apart, the mean is 250.
  const double mean_gap = static_cast<double>(stamps.back() - stamps.front()) / (stamps.size() - 1);
  // About every 250 ms; the bounds leave room for a loaded machine.
  EXPECT_GT(mean_gap, 150.0);
  EXPECT_LT(mean_gap, 1000.0);

  ok(s.call("handle_vts_parameter_response",
            Json{{"parameterName", "MouthOpen"}, {"value", 0.5}, {"min", 0}, {"max", 1}, {"defaultValue", 0}}));
  // The step from 0.5 to 0.5008 is too small to be reported, and Other is not monitored, so of the
  // three answers only the first may cause a change event.
  ok(s.call("handle_vts_parameter_response",
            Json{{"parameterName", "MouthOpen"}, {"value", 0.5008}, {"min", 0}, {"max", 1}, {"defaultValue", 0}}));
  ok(s.call("handle_vts_parameter_response",
            Json{{"parameterName", "Other"}, {"value", 0.9}, {"min", 0}, {"max", 1}, {"defaultValue", 0}}));
  auto changes = s.wait_events("parameter_value_changed", 1);
  quiet_period(100ms);
  changes = s.events("parameter_value_changed");
  ASSERT_EQ(changes.size(), 1u);
  Json change = changes[0];
  ASSERT_TRUE(change["timestamp"].is_number_unsigned());
  // The time differs from run to run; it is checked for its type and then removed so that the rest
  // can be compared as text.
  change.erase("timestamp");
  EXPECT_EQ(
      json::dump(change),
      R"({"default_value":0.0,"max":1.0,"min":0.0,"new_value":0.5,"old_value":0.0,"parameter_name":"MouthOpen"})");

  // The last answer is what the page stored as the value.
  EXPECT_EQ(json::dump(ok(s.call("get_current_parameter_value", Json{{"parameterName", "MouthOpen"}}))),
            R"({"parameter_name":"MouthOpen","value":0.5008,"min":0.0,"max":1.0,"default_value":0.0})");
  // An unknown name is answered with value 0 in the range 0 to 1, not with an error.
  EXPECT_EQ(json::dump(ok(s.call("get_current_parameter_value", Json{{"parameterName", "Nope"}}))),
            R"({"parameter_name":"Nope","value":0.0,"min":0.0,"max":1.0,"default_value":0.0})");

  // A stop followed at once by a start leaves one polling task. Calls in
  // flight may run in either order, so the start goes out once the stop is
  // answered, while the old polling task may still be asleep.
  ok(s.call("stop_parameter_monitoring"));
  ok(s.call("start_parameter_monitoring"));
  EXPECT_TRUE(s.wait_log("[ParameterMonitoring] Parameter monitoring started", 2));
  // Counted over 1.5 s of the polling tasks' own clock (the stamp in each
  // request id), whenever the batches arrive.
  auto stamp_of = [&](const Json& batch) {
    std::smatch m;
    const std::string id = batch["request_id"].get<std::string>();
    return std::regex_match(id, m, id_form) ? std::stoll(m[1]) : 0LL;
  };
  // Batches up to this index may come from before the restart. Counting starts with the next one,
  // whose stamp opens the window.
  const std::size_t before = s.events("vts_parameter_monitor_batch_request").size();
  Json first_new;
  ASSERT_TRUE(s.wait_for([&](const DriverOutput& o) {
    const auto all = o.events("vts_parameter_monitor_batch_request");
    if (all.size() <= before) return false;
    first_new = all[before];
    // The wait ends when a stamp has passed the end of the window, so the batches inside it have
    // been sent.
    return stamp_of(all.back()) >= stamp_of(first_new) + 1500;
  }));
  std::size_t polled = 0;
  const auto batches_now = s.events("vts_parameter_monitor_batch_request");
  for (std::size_t i = before; i < batches_now.size(); ++i) {
    polled += stamp_of(batches_now[i]) < stamp_of(first_new) + 1500 ? 1 : 0;
  }
  // At one poll every 250 ms, a window of 1.5 s holds about six. The lower limit allows for a slow
  // machine, and the upper one stays below what two tasks would send.
  EXPECT_GE(polled, 3u);
  EXPECT_LE(polled, 9u) << "two polling tasks would send about twelve";
  // The list of monitored names survives the stop and the restart.
  EXPECT_EQ(ok(s.call("get_monitored_parameters")), Json::array({"MouthOpen"}));
}

TEST(GraphDriver, FocusedWindowCommandsBeforeAndAfterTheMonitorExists) {
  Driver s;
  // Without a monitor the two commands that change something fail, while the three that only ask
  // answer with false, null and an empty list.
  EXPECT_EQ(err(s.call("start_windows_focus_monitoring")),
            "Windows focus monitoring is not supported on this platform");
  EXPECT_EQ(err(s.call("stop_windows_focus_monitoring")), "Windows focus monitor not initialized");
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(false));
  EXPECT_EQ(ok(s.call("get_current_focused_application")), Json(nullptr));
  EXPECT_EQ(ok(s.call("get_running_applications")), Json::array());

  activate(s);
  // Pushing an active instance with a focus trigger is enough to create and start the monitor; no
  // command asks for it.
  push(s, multi_graph_json({instance_json("i1", "Focus", true, {node_json("f", "windows-focus-trigger")})}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created Windows focus monitor instance"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Started Windows focus monitoring (active focus nodes detected)"));
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(true));
  // The same command gave the unsupported message above. Once the monitor exists, it reports the
  // monitor's state, and after a stop it can start it again.
  EXPECT_EQ(err(s.call("start_windows_focus_monitoring")), "Windows focus monitoring is already running");
  ok(s.call("stop_windows_focus_monitoring"));
  ok(s.call("start_windows_focus_monitoring"));
  EXPECT_TRUE(s.wait_log("[WindowsFocus] Started monitoring"));

  ok(s.call("deactivate_graph"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Stopped Windows focus monitoring (graph processor shutdown)"));
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(false));
}

TEST(GraphDriver, DeactivationEndsTheRunTaskAndCyclesStayFlat) {
  Driver s;
  activate(s);
  push(s, multi_graph_json({instance_json("i1", "Main", true, {node_json("m", "manual-trigger")})}));
  ok(s.call("deactivate_graph"));
  EXPECT_EQ(s.wait_events("graph_deactivated", 1).size(), 1u);
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 1));
  // This is the last line of the sequence below, so after this wait the log holds all of it.
  EXPECT_TRUE(s.wait_log("[GraphCommands] Graph processor deactivated successfully"));
  // The order is part of the check: parameter monitoring stops before the processor is
  // deactivated, and the processor is cleared from the state only after that.
  const std::vector<std::string> sequence = {
      "[GraphCommands] Deactivating graph processor",       "[ParameterMonitor] Parameter monitoring service stopped",
      "[GraphProcessor] Stopped parameter monitoring",      "[GraphProcessor] Deactivating graph processor",
      "[GraphCommands] Graph processor cleared from state", "[GraphCommands] Graph processor deactivated successfully"};
  std::vector<std::string> seen;
  for (const auto& l : s.log_lines()) {
    // Other lines may fall in between and are ignored, but a listed line that appeared twice would
    // break the comparison.
    if (std::find(sequence.begin(), sequence.end(), l) != sequence.end()) seen.push_back(l);
  }
  EXPECT_EQ(seen, sequence);
  EXPECT_EQ(ok(s.call("is_graph_active")), Json(false));
  EXPECT_EQ(err(s.call("trigger_graph_node", Json{{"nodeId", "m"}})), "Graph processor not initialized");

  // Deactivating with nothing there still answers and emits.
  ok(s.call("deactivate_graph"));
  EXPECT_EQ(s.wait_events("graph_deactivated", 2).size(), 2u);

  auto cycle = [&] {
    activate(s);
    push(s, multi_graph_json({instance_json("i1", "Main", true, {node_json("m", "manual-trigger")})}));
    ok(s.call("trigger_graph_node", Json{{"nodeId", "m"}}));
    ok(s.call("deactivate_graph"));
  };
  // Three rounds come first so that threads and memory made on first use are in the baseline. With
  // the deactivation above they give four inactive lines.
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 4));
  const long threads_before = proc_status_field(s.pid(), "Threads");
  const long rss_before = proc_status_field(s.pid(), "VmRSS");
  for (int i = 0; i < 20; ++i) cycle();
  // Twenty more rounds bring the total to 24. Waiting for the last line means the final run task
  // has reported its end before anything is measured.
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 24));
  const long threads_after = proc_status_field(s.pid(), "Threads");
  const long rss_after = proc_status_field(s.pid(), "VmRSS");
  // The number of threads must be the same, not just close: one thread left behind per round would
  // add twenty. Memory is allowed 4096 kB, since allocators keep some of what was freed.
  EXPECT_EQ(threads_after, threads_before);
  EXPECT_LT(rss_after - rss_before, 4096) << "kB: " << rss_before << " -> " << rss_after;
}

// Parameter monitoring updates started just before a deactivation run after
// its stop; none may bring a monitor back. Calls in flight run in any order,
// so every round sends its shuffled calls without waiting.
TEST(GraphDriver, ShuffledLifecycleLeavesNoMonitorPolling) {
  Driver s;
  const Json param_nodes = Json{node_json("p", "vts-parameter-trigger", Json{{"parameterId", "MouthOpen"}})};
  const Json graph = multi_graph_json({instance_json("i1", "Params", true, {param_nodes[0]})});
  // The calls touch the same instance, so in different orders they create it, replace it, or find
  // no processor at all. Many will fail, and that is expected: the test counts answers and does
  // not look at them.
  const std::vector<std::pair<std::string, Json>> operations = {
      {"activate_graph", Json::object()},
      {"update_multi_instance_graph", Json{{"multiGraph", graph}}},
      {"update_instance_activation", Json{{"instanceId", "i1"}, {"isActive", true}}},
      {"update_instance_nodes", Json{{"instanceId", "i1"}, {"nodes", param_nodes}}},
      {"trigger_graph_node", Json{{"nodeId", "p"}}},
      {"deactivate_graph", Json::object()},
  };
  // The fixed seed gives the same order of calls on every run with the same standard library.
  std::mt19937 shuffle(20240611);
  std::size_t sent = 0;
  for (int round = 0; round < 400; ++round) {
    auto order = operations;
    std::shuffle(order.begin(), order.end(), shuffle);
    // With 400 rounds of six calls, 2400 are sent without waiting for an answer, so calls from
    // different rounds can overlap.
    for (const auto& [command, args] : order) s.send_call(command, args);
    sent += order.size();
  }
  auto answers = [](const DriverOutput& o) {
    std::size_t n = 0;
    // A line with an id is the answer to a call, whether it succeeded or failed; events are not
    // counted.
    for (const auto& line : o.lines) n += line.is_object() && line.contains("id") ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(s.wait_for([&](const DriverOutput& o) { return answers(o) == sent; }, 60s)) << answers(s.output());
  // The last round may have ended with an activation, so one more deactivation, sent after
  // everything else is answered, settles the state.
  ok(s.call("deactivate_graph"));
  EXPECT_EQ(ok(s.call("is_graph_active")), Json(false));
  // Without this check the test would also pass if no monitor had ever been started.
  EXPECT_GT(s.events("parameter_monitoring_started").size(), 0u) << "the rounds never started a monitor";

  // A stopped monitor's polling task ends at its next tick.
  quiet_period(ParameterMonitor::kPollInterval * 2);
  // These counts are taken once stopped tasks have had two intervals to end. A monitor still alive
  // would add batches during the four intervals that follow.
  const std::size_t batches = s.events("vts_parameter_monitor_batch_request").size();
  const std::size_t requests = s.events("vts_parameter_request").size();
  quiet_period(ParameterMonitor::kPollInterval * 4);
  EXPECT_EQ(s.events("vts_parameter_monitor_batch_request").size(), batches) << "a monitor still polls";
  EXPECT_EQ(s.events("vts_parameter_request").size(), requests);
}

}  // namespace
}  // namespace lumisk::test
