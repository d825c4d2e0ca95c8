// The graph engine driven from outside, through lumisk-cmd.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "graph/graph_fixtures.h"
#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void activate(Driver& s) { ok(s.call("activate_graph")); }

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
  push(s, multi_graph_json(
              {instance_json("i1", "Main", true,
                             {node_json("m", "manual-trigger"), node_json("c", "counter", Json{{"targetCount", 3}}),
                              node_json("h", "vts-hotkey-action", Json{{"actionHotkeyId", "HK1"}})},
                             {edge_json("e1", "m", "c"), edge_json("e2", "c", "h")})}));

  const std::vector<std::string> expected_updates = {
      R"({"currentCount":1,"instanceId":"i1","nodeId":"c","targetCount":3})",
      R"({"currentCount":2,"instanceId":"i1","nodeId":"c","targetCount":3})",
      R"({"currentCount":0,"instanceId":"i1","nodeId":"c","targetCount":3})",
  };
  for (std::size_t run = 0; run < 3; ++run) {
    ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "i1"}, {"nodeId", "m"}}));
    auto updates = s.wait_events("graph_node_data_updated", run + 1);
    ASSERT_EQ(updates.size(), run + 1);
    EXPECT_EQ(json::dump(updates[run]), expected_updates[run]);
    if (run < 2) {
      EXPECT_TRUE(s.events("vts_request").empty()) << "no request before the third run";
    }
  }
  auto requests = s.wait_events("vts_request", 1);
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
  EXPECT_EQ(json::dump(graph["instances"][0]["nodes"][1]["data"]), R"({"currentCount":0,"targetCount":3})");
}

TEST(GraphDriver, ModelPositionRequestKeepsBuildOrder) {
  Driver s;
  activate(s);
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
  push(s, multi_graph_json({instance_json("i1", "A", false, {node_json("x", "delay")}),
                            instance_json("i2", "B", true, {node_json("y", "unknown-kind")})}));
  EXPECT_EQ(err(s.call("trigger_graph_node", Json{{"nodeId", "x"}})), "Node 'x' not found in any active instance");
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
                                          {node_json("d1", "delay", Json{{"delayMs", 8}}),
                                           node_json("d2", "delay", Json{{"delayMs", 8}})},
                                          {edge_json("e1", "d1", "d2"), edge_json("e2", "d2", "d1")}),
                            instance_json("i2", "Edges", true, {node_json("a", "counter"), node_json("b", "counter")},
                                          {edge_json("f1", "a", "b"), edge_json("f2", "b", "a")})}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "d1"}}));
  auto delay_runs_in = [](const DriverOutput& o) {
    std::size_t n = 0;
    for (const auto& l : o.log_lines()) n += l.starts_with("[DelayNode] Starting 8ms delay") ? 1 : 0;
    return n;
  };
  // Asked while the chain runs.
  EXPECT_TRUE(s.wait_for([&](const DriverOutput& o) { return delay_runs_in(o) >= 2; }));
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(ok(s.call("is_graph_active")), Json(true));
    // Starvation would hold the answer until the chain ends; the bound is
    // loose so a loaded machine does not fail it.
    EXPECT_LT(Clock::now() - start, 1000ms);
    std::this_thread::sleep_for(20ms);
  }
  const std::string bound_d =
      "[GraphProcessor] Propagation stopped at node d2 in instance i1: the chain reached 64 hops";
  EXPECT_TRUE(s.wait_log(bound_d, 1, 10s));

  // Along edges: 64 edges followed, then one cut.
  ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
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
  const DriverOutput o = s.output();
  EXPECT_EQ(edge_events_in(o), 64u);
  EXPECT_EQ(o.count_log(bound_d), 1u);
  EXPECT_EQ(o.count_log(bound_e), 1u);
  EXPECT_EQ(delay_runs_in(o), 65u);
}

TEST(GraphDriver, EdgeUpdatesDropDanglingEdgesAndCreateInstances) {
  Driver s;
  activate(s);
  push(s, multi_graph_json({instance_json("i1", "Main", true, {node_json("a", "delay"), node_json("b", "delay")})}));
  ok(s.call("update_instance_edges",
            Json{{"instanceId", "i1"}, {"edges", Json{edge_json("e1", "a", "b"), edge_json("e2", "a", "x")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Cleaned up 1 invalid edges from instance: Main"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Updated edges for instance: Main (1 edges)"));

  ok(s.call("update_instance_edges", Json{{"instanceId", "new1"}, {"edges", Json{edge_json("e9", "p", "q")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new1 (1 edges)"));
  ok(s.call("update_instance_nodes", Json{{"instanceId", "new2"}, {"nodes", Json{node_json("n", "delay")}}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new2 (1 nodes, active: true)"));
  ok(s.call("update_instance_nodes", Json{{"instanceId", "new3"}, {"nodes", Json::array()}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new3 (0 nodes, active: false)"));
  ok(s.call("update_instance_activation", Json{{"instanceId", "new4"}, {"isActive", true}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created new instance: Graph Instance new4 (active: true)"));

  const Json graph = ok(s.call("get_multi_instance_graph"));
  ASSERT_EQ(graph["instances"].size(), 5u);
  EXPECT_EQ(json::dump(graph["instances"][0]["edges"]),
            R"([{"id":"e1","source":"a","target":"b","source_handle":null,"target_handle":null}])");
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
  EXPECT_EQ(err(s.call("add_parameter_to_monitor", Json{{"parameterName", "   "}})), "Parameter name cannot be empty");
  EXPECT_EQ(ok(s.call("get_monitored_parameters")), Json::array());
  EXPECT_EQ(ok(s.call("is_parameter_monitoring_running")), Json(false));

  ok(s.call("start_parameter_monitoring"));
  ok(s.call("add_parameter_to_monitor", Json{{"parameterName", "MouthOpen"}}));
  auto batches = s.wait_events("vts_parameter_monitor_batch_request", 5, 5s);
  ASSERT_GE(batches.size(), 5u);
  const std::regex id_form("param_monitor_batch_([0-9]+)");
  std::vector<long long> stamps;
  for (const auto& b : batches) {
    EXPECT_EQ(b["parameter_names"], Json::array({"MouthOpen"}));
    std::smatch m;
    const std::string id = b["request_id"].get<std::string>();
    ASSERT_TRUE(std::regex_match(id, m, id_form)) << id;
    stamps.push_back(std::stoll(m[1]));
  }
  const double mean_gap = static_cast<double>(stamps.back() - stamps.front()) / (stamps.size() - 1);
  // About every 250 ms; the bounds leave room for a loaded machine.
  EXPECT_GT(mean_gap, 150.0);
  EXPECT_LT(mean_gap, 1000.0);

  ok(s.call("handle_vts_parameter_response",
            Json{{"parameterName", "MouthOpen"}, {"value", 0.5}, {"min", 0}, {"max", 1}, {"defaultValue", 0}}));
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
  change.erase("timestamp");
  EXPECT_EQ(
      json::dump(change),
      R"({"default_value":0.0,"max":1.0,"min":0.0,"new_value":0.5,"old_value":0.0,"parameter_name":"MouthOpen"})");

  // The last answer is what the page stored as the value.
  EXPECT_EQ(json::dump(ok(s.call("get_current_parameter_value", Json{{"parameterName", "MouthOpen"}}))),
            R"({"parameter_name":"MouthOpen","value":0.5008,"min":0.0,"max":1.0,"default_value":0.0})");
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
  const std::size_t before = s.events("vts_parameter_monitor_batch_request").size();
  Json first_new;
  ASSERT_TRUE(s.wait_for([&](const DriverOutput& o) {
    const auto all = o.events("vts_parameter_monitor_batch_request");
    if (all.size() <= before) return false;
    first_new = all[before];
    return stamp_of(all.back()) >= stamp_of(first_new) + 1500;
  }));
  std::size_t polled = 0;
  const auto batches_now = s.events("vts_parameter_monitor_batch_request");
  for (std::size_t i = before; i < batches_now.size(); ++i) {
    polled += stamp_of(batches_now[i]) < stamp_of(first_new) + 1500 ? 1 : 0;
  }
  EXPECT_GE(polled, 3u);
  EXPECT_LE(polled, 9u) << "two polling tasks would send about twelve";
  EXPECT_EQ(ok(s.call("get_monitored_parameters")), Json::array({"MouthOpen"}));
}

TEST(GraphDriver, FocusedWindowCommandsBeforeAndAfterTheMonitorExists) {
  Driver s;
  EXPECT_EQ(err(s.call("start_windows_focus_monitoring")),
            "Windows focus monitoring is not supported on this platform");
  EXPECT_EQ(err(s.call("stop_windows_focus_monitoring")), "Windows focus monitor not initialized");
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(false));
  EXPECT_EQ(ok(s.call("get_current_focused_application")), Json(nullptr));
  EXPECT_EQ(ok(s.call("get_running_applications")), Json::array());

  activate(s);
  push(s, multi_graph_json({instance_json("i1", "Focus", true, {node_json("f", "windows-focus-trigger")})}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Created Windows focus monitor instance"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Started Windows focus monitoring (active focus nodes detected)"));
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(true));
  EXPECT_EQ(err(s.call("start_windows_focus_monitoring")), "Windows focus monitoring is already running");
  ok(s.call("stop_windows_focus_monitoring"));
  ok(s.call("start_windows_focus_monitoring"));
  EXPECT_TRUE(s.wait_log("[WindowsFocus] Started monitoring"));

  ok(s.call("deactivate_graph"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Stopped Windows focus monitoring (graph processor shutdown)"));
  EXPECT_EQ(ok(s.call("is_windows_focus_monitoring")), Json(false));
}

long proc_status_field(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

TEST(GraphDriver, DeactivationEndsTheRunTaskAndCyclesStayFlat) {
  Driver s;
  activate(s);
  push(s, multi_graph_json({instance_json("i1", "Main", true, {node_json("m", "manual-trigger")})}));
  ok(s.call("deactivate_graph"));
  EXPECT_EQ(s.wait_events("graph_deactivated", 1).size(), 1u);
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 1, 1s));
  EXPECT_TRUE(s.wait_log("[GraphCommands] Graph processor deactivated successfully"));
  const std::vector<std::string> sequence = {
      "[GraphCommands] Deactivating graph processor",       "[ParameterMonitor] Parameter monitoring service stopped",
      "[GraphProcessor] Stopped parameter monitoring",      "[GraphProcessor] Deactivating graph processor",
      "[GraphCommands] Graph processor cleared from state", "[GraphCommands] Graph processor deactivated successfully"};
  std::vector<std::string> seen;
  for (const auto& l : s.log_lines()) {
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
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 4, 2s));
  const long threads_before = proc_status_field(s.pid(), "Threads");
  const long rss_before = proc_status_field(s.pid(), "VmRSS");
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Graph processor is now inactive", 24, 3s));
  const long threads_after = proc_status_field(s.pid(), "Threads");
  const long rss_after = proc_status_field(s.pid(), "VmRSS");
  EXPECT_EQ(threads_after, threads_before);
  EXPECT_LT(rss_after - rss_before, 4096) << "kB: " << rss_before << " -> " << rss_after;
}

}  // namespace
}  // namespace lumisk::test
