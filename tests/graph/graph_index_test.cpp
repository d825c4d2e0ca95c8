// The graph store's index: every store operation keeps it in step, so an
// event after an edit, a deactivation, a deletion or an import matches what
// the graph holds now, in the graph's order. Driven through lumisk-cmd; the
// index's own checks against the graph are tested directly.
#include "graph/executor/graph_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph/graph_fixtures.h"
#include "json/json.h"
#include "support/driver.h"
#include "support/row_name.h"

namespace lumisk::test {
namespace {

void push(Driver& s, std::vector<Json> instances) {
  ok(s.call("update_multi_instance_graph", Json{{"multiGraph", multi_graph_json(std::move(instances))}}));
}

// Every event before this one has been handled once its line is logged:
// the run task takes events in arrival order.
void barrier(Driver& s, const std::string& tag) {
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", tag}, {"nodeId", "none"}}));
  EXPECT_TRUE(s.wait_log(fmt::format("[GraphProcessor] Instance {} not found for node execution", tag)));
}

std::vector<std::string> lines_with_prefix(Driver& s, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& line : s.log_lines()) {
    if (line.starts_with(prefix)) found.push_back(std::move(line));
  }
  return found;
}

Json hotkey(const std::string& id, const std::string& hotkey_id) {
  return node_json(id, "vts-hotkey-trigger", Json{{"vtsHotkeyId", hotkey_id}, {"label", "HK " + id}});
}

Json counter(const std::string& id) { return node_json(id, "counter", Json{{"label", "Count " + id}}); }

// Sends the hotkey event and returns the handler's collection line, or ""
// when it matched nothing (and so printed nothing).
std::string fire(Driver& s, const std::string& hotkey_id) {
  constexpr std::string_view kCollected = "[GraphProcessor] VTS hotkey triggered";
  const std::size_t before = lines_with_prefix(s, kCollected).size();
  ok(s.call("trigger_vts_hotkey_in_graph", Json{{"hotkeyId", hotkey_id}}));
  static int barriers = 0;
  barrier(s, fmt::format("after-{}-{}", hotkey_id, ++barriers));
  const auto lines = lines_with_prefix(s, kCollected);
  EXPECT_LE(lines.size(), before + 1);
  return lines.size() > before ? lines.back() : "";
}

std::string collected(std::size_t nodes, std::size_t instances) {
  return fmt::format("[GraphProcessor] VTS hotkey triggered {} nodes across {} active instances", nodes, instances);
}

// Waits until node `label` has run `runs` times in all.
void ran(Driver& s, const std::string& label, std::size_t runs) {
  EXPECT_TRUE(s.wait_log("[HotkeyTriggerNode] Hotkey trigger executed: " + label, runs))
      << label << " never ran " << runs << " times";
}

TEST(GraphIndex, EveryStoreChangeIsSeenByTheNextEvent) {
  Driver s;
  ok(s.call("activate_graph"));
  push(s, {instance_json("I1", "One", true, {hotkey("a", "H1"), counter("x"), hotkey("b", "H2")}),
           instance_json("I2", "Two", true, {hotkey("c", "H1")})});
  EXPECT_EQ(fire(s, "H1"), collected(2, 2));
  ran(s, "HK a", 1);
  ran(s, "HK c", 1);

  // A node data edit moves the trigger to its new hotkey.
  ok(s.call("update_instance_nodes",
            Json{{"instanceId", "I1"}, {"nodes", Json::array({hotkey("a", "H3"), counter("x"), hotkey("b", "H2")})}}));
  EXPECT_EQ(fire(s, "H1"), collected(1, 1)) << "a no longer answers H1";
  EXPECT_EQ(fire(s, "H3"), collected(1, 1));
  ran(s, "HK a", 2);
  ran(s, "HK c", 2);

  // A disabled instance is passed over.
  ok(s.call("update_instance_activation", Json{{"instanceId", "I2"}, {"isActive", false}}));
  EXPECT_EQ(fire(s, "H1"), "");

  // A deleted node matches nothing, and the nodes after it are still found by id.
  ok(s.call("update_instance_nodes",
            Json{{"instanceId", "I1"}, {"nodes", Json::array({counter("x"), hotkey("b", "H2")})}}));
  EXPECT_EQ(fire(s, "H3"), "");
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "I1"}, {"nodeId", "b"}}));
  ran(s, "HK b", 1);
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", "I1"}, {"nodeId", "a"}}));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Node a not found in instance One (I1)"));

  // A replaced instance, active again, with its nodes in a new order.
  ok(s.call("update_single_instance",
            Json{{"instance", instance_json("I2", "Two", true, {hotkey("d", "H2"), hotkey("c", "H1")})}}));
  EXPECT_EQ(fire(s, "H2"), collected(2, 2));
  ran(s, "HK b", 2);
  ran(s, "HK d", 1);

  // An instance created by a node update.
  ok(s.call("update_instance_nodes", Json{{"instanceId", "I3"}, {"nodes", Json::array({hotkey("e", "H1")})}}));
  EXPECT_EQ(fire(s, "H1"), collected(2, 2));
  ran(s, "HK c", 3);
  ran(s, "HK e", 1);

  // An import replaces every instance.
  push(s, {instance_json("I4", "Four", true, {counter("y"), hotkey("f", "H1")})});
  EXPECT_EQ(fire(s, "H1"), collected(1, 1));
  ran(s, "HK f", 1);
  EXPECT_EQ(fire(s, "H2"), "");
  barrier(s, "end");
  EXPECT_EQ(s.count_log("[HotkeyTriggerNode] Hotkey trigger executed: HK c"), 3u);
  EXPECT_EQ(s.count_log("[HotkeyTriggerNode] Hotkey trigger executed: HK a"), 2u);
}

TEST(GraphIndex, MatchesKeepTheGraphOrderAcrossAnImport) {
  Driver s;
  ok(s.call("activate_graph"));
  auto model = [](const std::string& id) { return node_json(id, "vts-model-loaded-trigger", Json{{"label", id}}); };
  auto order = [&](const std::string& model_name) {
    ok(s.call("trigger_vts_model_loaded_in_graph",
              Json{{"modelLoaded", true}, {"modelName", model_name}, {"modelId", "M"}}));
    barrier(s, "after-" + model_name);
    std::vector<std::string> ids;
    const std::string prefix = "[GraphProcessor] Model loaded trigger criteria met for node: ";
    for (const auto& line : lines_with_prefix(s, prefix)) {
      if (!line.ends_with("(model: " + model_name + ", loaded: true)")) continue;
      ids.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    }
    return ids;
  };
  push(s, {instance_json("I1", "One", true, {model("m1"), counter("x"), model("m2")}),
           instance_json("I2", "Two", true, {model("m3")})});
  EXPECT_EQ(order("first"), (std::vector<std::string>{"m1", "m2", "m3"}));
  push(s, {instance_json("I2", "Two", true, {model("m3"), model("m0")}),
           instance_json("I1", "One", true, {model("m2"), counter("x"), model("m1")})});
  EXPECT_EQ(order("second"), (std::vector<std::string>{"m3", "m0", "m2", "m1"}));
}

TEST(GraphIndex, AChangedNodeTypeLeavesItsTriggerKind) {
  Driver s;
  ok(s.call("activate_graph"));
  const Json focus =
      node_json("f1", "windows-focus-trigger", Json{{"targetApplication", "obs"}, {"triggerMode", "focus-gained"}});
  push(s, {instance_json("I1", "One", true, {focus})});
  const Json change{{"previousApp", nullptr},
                    {"currentApp", Json{{"process_name", "obs"}, {"window_title", "OBS 30"}, {"process_id", 42}}}};
  const std::string found =
      "[GraphProcessor] Found Windows focus trigger node f1 with target: Some(\"obs\"), mode: focus-gained";
  ok(s.call("trigger_windows_focus_changed_in_graph", change));
  EXPECT_TRUE(s.wait_log(found));

  ok(s.call("update_instance_nodes", Json{{"instanceId", "I1"}, {"nodes", Json::array({counter("f1")})}}));
  ok(s.call("trigger_windows_focus_changed_in_graph", change));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] No matching Windows focus trigger nodes found"));
  EXPECT_EQ(s.count_log(found), 1u);
}

// ---- The index's own checks against the graph ----

MultiInstanceGraph graph_of(std::vector<Json> instances) {
  return *json::read<MultiInstanceGraph>(multi_graph_json(std::move(instances)));
}

struct BehindTheStoreRow {
  const char* name;
  std::function<void(MultiInstanceGraph&)> change;  // made after the index was built
  std::vector<std::string> h1_nodes;                // what a lookup of H1 in instance 0 gives, checked as callers do
  std::string found_b;                              // the id find_node("b") gives; "" for none
};

class GraphIndexChecks : public testing::TestWithParam<BehindTheStoreRow> {};

TEST_P(GraphIndexChecks, ChangesBehindTheStoresBackAreNeverFollowedBlindly) {
  const BehindTheStoreRow& row = GetParam();
  MultiInstanceGraph graph = graph_of({instance_json("I1", "One", true, {hotkey("a", "H1"), hotkey("b", "H2")}),
                                       instance_json("I2", "Two", true, {hotkey("c", "H1")})});
  GraphIndex index;
  index.rebuild(graph);
  row.change(graph);
  std::vector<std::string> h1;
  for (const std::size_t n : index.nodes_with_text(graph, 0, "vts-hotkey-trigger", "vtsHotkeyId", "H1")) {
    ASSERT_LT(n, graph.instances[0].nodes.size());
    const GraphNode& node = graph.instances[0].nodes[n];
    if (node.node_type == "vts-hotkey-trigger" && node.get_field_as_string("vtsHotkeyId") == "H1")
      h1.push_back(node.id);
  }
  EXPECT_EQ(h1, row.h1_nodes);
  const GraphNode* b = index.find_node(graph, 0, "b");
  EXPECT_EQ(b ? b->id : "", row.found_b);
  EXPECT_EQ(index.find_instance(graph, graph.instances[0].id), &graph.instances[0]);
  EXPECT_EQ(index.find_instance(graph, "missing"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GraphIndexChecks,
    testing::Values(
        BehindTheStoreRow{"Unchanged", [](MultiInstanceGraph&) {}, {"a"}, "b"},
        BehindTheStoreRow{
            "NodeAppended",
            [](MultiInstanceGraph& g) { g.instances[0].nodes.push_back(*json::read<GraphNode>(hotkey("z", "H1"))); },
            {"a", "z"},
            "b"},
        BehindTheStoreRow{"NodeRemovedInFront",
                          [](MultiInstanceGraph& g) { g.instances[0].nodes.erase(g.instances[0].nodes.begin()); },
                          {},
                          "b"},
        BehindTheStoreRow{
            "NodeRenamedInPlace", [](MultiInstanceGraph& g) { g.instances[0].nodes[1].id = "renamed"; }, {"a"}, ""},
        BehindTheStoreRow{"TypeChangedInPlace",
                          [](MultiInstanceGraph& g) { g.instances[0].nodes[0].node_type = "counter"; },
                          {},
                          "b"},
        BehindTheStoreRow{
            "InstancesReplaced",
            [](MultiInstanceGraph& g) { g = graph_of({instance_json("I9", "Nine", true, {hotkey("b", "H2")})}); },
            {},
            "b"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk::test
