// The VTube Studio and focused-window trigger kinds, their commands and
// trigger nodes, and the keyboard-trigger node's clean-up, driven through
// lumisk-cmd with pushed graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph/graph_fixtures.h"
#include "json/json.h"
#include "support/driver.h"

namespace lumisk::test {
namespace {

// Until this has run, the trigger commands answer "Graph processor not initialized", so a test
// that wants nodes to fire calls it before pushing its graph.
void activate(Driver& s) { ok(s.call("activate_graph")); }

// Hands the given instances over as one whole graph. The list is taken by value and moved into the
// JSON, so callers build it in place.
void push(Driver& s, std::vector<Json> instances) {
  ok(s.call("update_multi_instance_graph", Json{{"multiGraph", multi_graph_json(std::move(instances))}}));
}

// A line that never comes is recorded as a failure with its text, but the test goes on. Pass a
// count above one when an earlier step has already logged the same line.
void wait_line(Driver& s, const std::string& line, std::size_t count = 1) {
  EXPECT_TRUE(s.wait_log(line, count)) << "never logged: " << line;
}

// Every event before this one has been handled once its line is logged:
// the run task takes events in arrival order.
void barrier(Driver& s, const std::string& tag) {
  // No pushed graph has an instance named by the tag, so the command runs nothing and only logs
  // that the instance was not found. Give each barrier in a test its own tag: with a repeated one,
  // the line of the earlier barrier would end the wait at once. It covers the run task only, not
  // nodes that run in tasks of their own.
  ok(s.call("trigger_graph_node_in_instance", Json{{"instanceId", tag}, {"nodeId", "none"}}));
  wait_line(s, fmt::format("[GraphProcessor] Instance {} not found for node execution", tag));
}

// Matches the start of a line, so lines that differ only in their node or model are counted
// together.
std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Counts what is logged at this moment and does not wait. Call barrier first, or a count of zero
// proves nothing.
std::size_t count_prefix(Driver& s, const std::string& prefix) { return count_prefix(s.log_lines(), prefix); }

// Compares both ids, so a node is counted only within its own instance. The comparison adds 0 or 1
// per event, and a node that ran can count twice, once for its own announcement and once for the
// engine's.
std::size_t node_events(Driver& s, const std::string& node_id, const std::string& instance_id) {
  std::size_t n = 0;
  for (const auto& e : s.events("graph_node_triggered")) n += e["nodeId"] == node_id && e["instanceId"] == instance_id;
  return n;
}

// Covers two kinds of failure in turn: first the four commands with no processor at all, then bad
// arguments once a processor exists.
TEST(VtsTriggers, CommandsWithoutProcessorAndArgumentErrors) {
  Driver s;
  const std::vector<std::pair<std::string, Json>> calls = {
      {"trigger_vts_hotkey_in_graph", Json{{"hotkeyId", "H1"}}},
      {"trigger_vts_model_loaded_in_graph", Json{{"modelLoaded", true}, {"modelName", "M"}, {"modelId", "m"}}},
      {"trigger_vts_tracking_status_changed_in_graph",
       Json{{"faceFound", true}, {"leftHandFound", false}, {"rightHandFound", false}}},
      {"trigger_windows_focus_changed_in_graph", Json::object()},
  };
  // The command name is added to the failure text because the four calls expect the same error,
  // which would not tell them apart.
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(err(s.call(command, args)), "Graph processor not initialized") << command;
  }
  // With the processor running, what is left to fail is the reading of the arguments.
  activate(s);
  // The integer is refused, not turned into the text "7".
  EXPECT_EQ(err(s.call("trigger_vts_hotkey_in_graph", Json{{"hotkeyId", 7}})),
            "invalid args `hotkeyId` for command `trigger_vts_hotkey_in_graph`: invalid type: integer `7`, expected a "
            "string");
  // Both hand flags are absent, and the error names leftHandFound, the first of them.
  EXPECT_EQ(err(s.call("trigger_vts_tracking_status_changed_in_graph", Json{{"faceFound", true}})),
            "invalid args `leftHandFound` for command `trigger_vts_tracking_status_changed_in_graph`: command "
            "trigger_vts_tracking_status_changed_in_graph missing required key leftHandFound");
}

// H1 must match exactly: "h1" differs in case and 1 is a number, so in I1 only node a fires. I2
// adds node b, I3 listens for H2, and I4 has a matching node but is inactive.
TEST(VtsTriggers, HotkeyRunsTheMatchesOfActiveInstancesOnly) {
  Driver s;
  activate(s);
  // The label repeats the node id because the node's log line shows its label, which is how the
  // test sees which node ran.
  auto hotkey = [](const std::string& id, Json value) {
    return node_json(id, "vts-hotkey-trigger", Json{{"vtsHotkeyId", std::move(value)}, {"label", "HK " + id}});
  };
  push(s, {instance_json("I1", "One", true, {hotkey("a", "H1"), hotkey("lower", "h1"), hotkey("number", 1)}),
           instance_json("I2", "Two", true, {hotkey("b", "H1")}),
           instance_json("I3", "Three", true, {hotkey("other", "H2")}),
           instance_json("I4", "Off", false, {hotkey("c", "H1")})});
  ok(s.call("trigger_vts_hotkey_in_graph", Json{{"hotkeyId", "H1"}}));
  // Three instances are active, yet the line says two: I3 has no matching node and is not counted.
  wait_line(s, "[GraphProcessor] VTS hotkey triggered 2 nodes across 2 active instances");
  wait_line(s, "[HotkeyTriggerNode] Hotkey trigger executed: HK a");
  wait_line(s, "[HotkeyTriggerNode] Hotkey trigger executed: HK b");
  // The node's own announcement and the engine's.
  EXPECT_TRUE(s.wait_for([](const DriverOutput& o) { return o.events("graph_node_triggered").size() >= 4; }));

  // I3 listens for "H2", so the lower-case id finds no node anywhere.
  ok(s.call("trigger_vts_hotkey_in_graph", Json{{"hotkeyId", "h2"}}));
  // The next checks are about lines that must not appear, so the h2 command has to be fully
  // handled before the log is counted.
  barrier(s, "after-h2");
  EXPECT_EQ(count_prefix(s, "[GraphProcessor] VTS hotkey triggered"), 1u) << "no match prints nothing";
  // The two lines are those of HK a and HK b from the first command.
  EXPECT_EQ(count_prefix(s, "[HotkeyTriggerNode]"), 2u);
  EXPECT_EQ(node_events(s, "c", "I4"), 0u);
  // Adding the two counts checks both near misses of I1 at once: the sum is zero only if neither
  // fired.
  EXPECT_EQ(node_events(s, "lower", "I1") + node_events(s, "number", "I1"), 0u);
}

// Sends three events to the same four nodes: a load of M2, a load of M1 and an unload of M1. Only
// m1 has a target that narrows it. A node with no target, or with a number as its target, takes a
// load of whatever model.
TEST(VtsTriggers, ModelLoadedFiresOnLoadsOfItsModel) {
  Driver s;
  activate(s);
  push(s, {instance_json("I1", "One", true,
                         {node_json("any", "vts-model-loaded-trigger", Json{{"label", "Any"}}),
                          node_json("empty", "vts-model-loaded-trigger", Json{{"targetModelId", ""}}),
                          node_json("m1", "vts-model-loaded-trigger", Json{{"targetModelId", "M1"}}),
                          node_json("typed", "vts-model-loaded-trigger", Json{{"targetModelId", 5}})})});
  ok(s.call("trigger_vts_model_loaded_in_graph",
            Json{{"modelLoaded", true}, {"modelName", "Hiyori"}, {"modelId", "M2"}}));
  // The number counts the trigger nodes that are looked at, not those that fire: here three of the
  // four go on to match.
  wait_line(s, "[GraphProcessor] Processing VTS model loaded event for 4 trigger nodes (model: Hiyori)");
  for (const std::string id : {"any", "empty", "typed"}) {
    wait_line(s,
              "[GraphProcessor] Model loaded trigger criteria met for node: " + id + " (model: Hiyori, loaded: true)");
  }
  // M2 is not the target M1, so this is the one refusal that comes from a load.
  wait_line(s, "[GraphProcessor] Model loaded trigger criteria not met for node: m1 (model: Hiyori, loaded: true)");
  wait_line(s, "[ModelLoadedTriggerNode] Model loaded trigger executed: Any");

  // Now the target matches too, so four nodes fire where the first load fired three.
  ok(s.call("trigger_vts_model_loaded_in_graph", Json{{"modelLoaded", true}, {"modelName", "Mao"}, {"modelId", "M1"}}));
  wait_line(s, "[GraphProcessor] Model loaded trigger criteria met for node: m1 (model: Mao, loaded: true)");

  // The ids are the same as in the load before, so only the modelLoaded flag can make the
  // difference.
  ok(s.call("trigger_vts_model_loaded_in_graph",
            Json{{"modelLoaded", false}, {"modelName", "Mao"}, {"modelId", "M1"}}));
  // The wording changes to "unloaded", but the nodes are still gone through, which is why each of
  // them logs a refusal.
  wait_line(s, "[GraphProcessor] Processing VTS model unloaded event for 4 trigger nodes (model: Mao)");
  // Each matched node runs in a task of its own, which logs after the run
  // task has gone on: wait for all seven before the barrier counts them.
  EXPECT_TRUE(
      s.wait_for([](const DriverOutput& o) { return count_prefix(o.log_lines(), "[ModelLoadedTriggerNode]") >= 7; }));
  barrier(s, "after-unload");
  // One refusal of m1 for M2, and four for the unload.
  EXPECT_EQ(count_prefix(s, "[GraphProcessor] Model loaded trigger criteria not met for node: "), 5u)
      << "an unload meets no node";
  EXPECT_EQ(count_prefix(s, "[ModelLoadedTriggerNode]"), 7u) << "three for M2, four for M1";
}

// The decision rests on the status sent with the command alone: this is the first status the
// processor gets, and nodes for "found" and for "lost" fire on it without an earlier one to
// compare with.
TEST(VtsTriggers, TrackingDecidesOnTheCurrentStatus) {
  Driver s;
  activate(s);
  // One trigger node and whether it must fire. The id serves as the node's id in the graph, so it
  // has to be unique within the table.
  struct Row {
    std::string id;
    Json data;
    bool fires;  // for face found, left hand lost, right hand found
  };
  // With the right hand found, any_hand and any do not count as lost, although the left hand is
  // lost. A value that is not recognised does not silence a node: "face" with "lost" stays quiet
  // while the face is found, but "Face" with "lost" and "face" with "Lost" both fire.
  const std::vector<Row> rows = {
      {"defaults", Json::object(), true},
      {"left-lost", Json{{"trackingType", "left_hand"}, {"triggerOn", "lost"}}, true},
      {"left-found", Json{{"trackingType", "left_hand"}, {"triggerOn", "found"}}, false},
      {"right-lost", Json{{"trackingType", "right_hand"}, {"triggerOn", "lost"}}, false},
      {"face-found", Json{{"trackingType", "face"}, {"triggerOn", "found"}}, true},
      {"face-lost", Json{{"trackingType", "face"}, {"triggerOn", "lost"}}, false},
      {"any-hand-lost", Json{{"trackingType", "any_hand"}, {"triggerOn", "lost"}}, false},
      {"any-found", Json{{"trackingType", "any"}, {"triggerOn", "found"}}, true},
      {"any-lost", Json{{"trackingType", "any"}, {"triggerOn", "lost"}}, false},
      {"capital-face", Json{{"trackingType", "Face"}, {"triggerOn", "lost"}}, true},
      {"odd-edge", Json{{"trackingType", "face"}, {"triggerOn", "Lost"}}, true},
  };
  // The rows go into one instance, so a single command decides them all.
  std::vector<Json> nodes;
  for (const auto& row : rows) nodes.push_back(node_json(row.id, "vts-face-tracking-trigger", row.data));
  push(s, {instance_json("I1", "One", true, std::move(nodes))});
  ok(s.call("trigger_vts_tracking_status_changed_in_graph",
            Json{{"faceFound", true}, {"leftHandFound", false}, {"rightHandFound", true}}));
  // The 11 is the number of rows written out, so a row added to the table needs a new number here.
  wait_line(s,
            "[GraphProcessor] Processing VTS face tracking status change for 11 trigger nodes (face: true, left: "
            "false, right: true)");
  for (const auto& row : rows) {
    // The expected line is built from the row, with the defaults the processor reports for absent
    // fields: "face" for the type and "both" for the trigger. The first row, which has no data,
    // depends on both.
    wait_line(s, fmt::format("[GraphProcessor] Face tracking trigger criteria {} for node: {} (type: {}, trigger: {})",
                             row.fires ? "met" : "not met", row.id, row.data.value("trackingType", "face"),
                             row.data.value("triggerOn", "both")));
  }
}

// A parameter node fires on a change between two reports, not on a value. By default it fires when
// the value comes to meet its condition; in mode "twice" it fires again when the value leaves it.
// Each of A to D serves its own group of nodes, so a report moves only that group.
TEST(VtsTriggers, ParameterTriggersThroughTheParameterMonitor) {
  Driver s;
  activate(s);
  // Takes the data by value because it adds a label to it. The label ends up in the line that
  // runs() counts.
  auto param = [](const std::string& id, Json data) {
    data["label"] = "P " + id;
    return node_json(id, "vts-parameter-trigger", std::move(data));
  };
  // The two fields have vocabularies of their own: "condition" is given as ">", while
  // "triggerCondition" takes names such as greaterEqual. The nodes named and capital break the
  // rules on purpose, one with a name under "condition", the other with a capital letter in its
  // mode.
  push(s, {instance_json(
              "I1", "One", true,
              {param("once", Json{{"parameterId", "A"}, {"condition", ">"}, {"thresholdValue", 0.5}}),
               param("text", Json{{"parameterId", "A"}, {"condition", ">"}, {"thresholdValue", "0.7"}}),
               param("twice", Json{{"parameterId", "A"}, {"condition", ">"}, {"triggerMode", "twice"}}),
               param("ge", Json{{"parameterId", "B"}, {"triggerCondition", "greaterEqual"}, {"thresholdValue", 0.5}}),
               param("le", Json{{"parameterId", "B"},
                                {"triggerCondition", "lessEqual"},
                                {"thresholdValue", 0.4},
                                {"triggerMode", "twice"}}),
               param("gt", Json{{"parameterId", "B"}, {"triggerCondition", "greaterThan"}, {"thresholdValue", 0.5}}),
               param("fresh", Json{{"parameterId", "C"}, {"condition", ">"}}),
               param("named", Json{{"parameterId", "D"}, {"condition", "greaterThan"}}),
               param("capital", Json{{"parameterId", "D"}, {"condition", "any"}, {"triggerMode", "Once"}})})});
  // The monitor is started and told the four names before the first report is sent.
  ok(s.call("start_parameter_monitoring"));
  for (const std::string name : {"A", "B", "C", "D"}) {
    ok(s.call("add_parameter_to_monitor", Json{{"parameterName", name}}));
  }
  // Sends one report as VTube Studio's answer would arrive. Range and default stay the same, so
  // only the value tells one report from the next.
  auto report = [&](const std::string& name, double value) {
    ok(s.call("handle_vts_parameter_response",
              Json{{"parameterName", name}, {"value", value}, {"min", 0.0}, {"max", 1.0}, {"defaultValue", 0.0}}));
  };
  // Counts how often a node has run so far, without waiting. The whole line is compared, label
  // included.
  auto runs = [&](const std::string& id) {
    return s.count_log(fmt::format("[GraphProcessor] Executing vts-parameter-trigger node: P {}", id));
  };
  report("A", 0.4);
  barrier(s, "a-0.4");
  // 0 -> 0.4 does not cross 0.5, so none of the three nodes on A may have run.
  EXPECT_EQ(runs("once") + runs("text") + runs("twice"), 0u);
  report("A", 0.6);
  barrier(s, "a-0.6");
  // 0.4 -> 0.6 brings the value above 0.5, which fires all three. The node twice has no threshold
  // of its own. Had "0.7" been read as a number, text would have stayed quiet here.
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P twice"));
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P text"))
      << "a threshold written as text is 0.5";
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P once"));
  // 0.6 -> 0.7 stays above the threshold and fires nothing; 0.7 -> 0.3 leaves it, which only mode
  // "twice" reports.
  report("A", 0.7);
  report("A", 0.3);
  barrier(s, "a-0.3");
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P twice", 2)) << "left the condition";

  // The start value 0 already meets lessEqual 0.4, so arriving at 0.4 enters nothing, and ge is
  // not reached yet.
  report("B", 0.4);
  barrier(s, "b-0.4");
  EXPECT_EQ(runs("le"), 0u) << "0 -> 0.4 stays within lessEqual 0.4";
  // One step decides three nodes: ge is entered at exactly 0.5, le is left, and gt needs more than
  // 0.5.
  report("B", 0.5);
  barrier(s, "b-0.5");
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P ge"))
      << "greaterEqual includes the threshold";
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P le")) << "0.4 -> 0.5 left it";

  report("C", 0.8);
  EXPECT_TRUE(s.wait_log("[GraphProcessor] Executing vts-parameter-trigger node: P fresh"))
      << "a first report comes from 0";

  // 0.9 is well above the default threshold, so the silence of both nodes comes from their
  // settings and not from the value.
  report("D", 0.9);
  barrier(s, "d-0.9");
  wait_line(s, "[VTSParameterTriggerNode] Unknown condition: greaterThan");
  wait_line(s, "[VTSParameterTriggerNode] Unknown trigger mode: Once");

  // The exact counts come last, after the later reports, so a run too many would show. The fall to
  // 0.3 must not add one either: once does not fire on leaving.
  EXPECT_EQ(runs("once"), 1u) << "0.6 -> 0.7 stays inside";
  EXPECT_EQ(runs("text"), 1u);
  EXPECT_EQ(runs("gt"), 0u) << "exactly the threshold is not above it";
  EXPECT_EQ(runs("named") + runs("capital"), 0u);
}

// The arguments are read in full before the command does anything: one field missing inside
// currentApp and the focus change is not even announced in the log.
TEST(FocusTriggers, MissingProcessIdFailsBeforeTheBody) {
  Driver s;
  activate(s);
  const std::string error = err(s.call("trigger_windows_focus_changed_in_graph",
                                       Json{{"currentApp", Json{{"process_name", "obs"}, {"window_title", "OBS"}}}}));
  // Searches for the part that names the field, since the message has more text around it.
  EXPECT_NE(error.find("missing field `process_id`"), std::string::npos) << error;
  barrier(s, "after-focus");
  EXPECT_EQ(count_prefix(s, "[GraphProcessor] Handling Windows focus change"), 0u);
}

// Follows one focus change, from no application to obs, through three instances, and checks the
// events, the order of the log and what is stored in the nodes.
TEST(FocusTriggers, GainedAndBothFireOneAfterTheOther) {
  Driver s;
  activate(s);
  auto focus = [](const std::string& id, Json data) {
    data["label"] = "F " + id;
    return node_json(id, "windows-focus-trigger", std::move(data));
  };
  // Two nodes fire: gained, which has no mode and acts as focus-gained, and both. The others each
  // miss for one reason: off is in an inactive instance, lost needs a previous application, upper
  // differs in case, none has no target, and odd has a mode that is not known.
  push(s, {instance_json("I0", "Off", false, {focus("off", Json{{"targetApplication", "obs"}})}),
           instance_json("I1", "One", true,
                         {focus("gained", Json{{"targetApplication", "obs"}}),
                          focus("lost", Json{{"targetApplication", "obs"}, {"triggerMode", "focus-lost"}}),
                          focus("upper", Json{{"targetApplication", "OBS"}, {"triggerMode", "both"}}),
                          focus("none", Json::object())}),
           instance_json("I2", "Two", true,
                         {focus("both", Json{{"targetApplication", "obs"}, {"triggerMode", "both"}}),
                          focus("odd", Json{{"targetApplication", "obs"}, {"triggerMode", "Focus-gained"}})})});
  const Json obs = Json{{"process_name", "obs"}, {"window_title", "OBS 30"}, {"process_id", 42}};
  ok(s.call("trigger_windows_focus_changed_in_graph", Json{{"previousApp", nullptr}, {"currentApp", obs}}));
  // The events must come in graph order, I1 before I2. The size is asserted because both entries
  // are read next.
  const auto events = s.wait_events("graph_windows_focus_triggered", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      json::dump(events[0]),
      R"({"currentApp":"obs","instanceId":"I1","nodeId":"gained","previousApp":null,"triggerMode":"focus-gained"})");
  EXPECT_EQ(json::dump(events[1]),
            R"({"currentApp":"obs","instanceId":"I2","nodeId":"both","previousApp":null,"triggerMode":"both"})");
  // This is the last line of the list below, so once it is there the snapshot of the log holds the
  // ones before it too.
  wait_line(s, "[WindowsFocusTriggerNode] Windows focus trigger executed: F both");

  // Shows that the work is done in two passes. The nodes of all instances are judged first, then
  // the matches run one by one, each updated with the new application before it executes. F gained
  // is done before the node both is updated.
  const std::vector<std::string> expected_in_order = {
      "[GraphProcessor] Handling Windows focus change: None -> obs",
      "[GraphProcessor] Skipping inactive instance: I0",
      "[GraphProcessor] Checking active instance: I1 with 4 nodes",
      "[GraphProcessor] Found Windows focus trigger node gained with target: Some(\"obs\"), mode: focus-gained",
      "[GraphProcessor] Focus-gained evaluation: current=obs, matches=true, different_prev=true, trigger=true",
      "[GraphProcessor] ✅ Windows focus node WILL TRIGGER: gained in instance: I1 (trigger: focus-gained, target: obs)",
      "[GraphProcessor] Focus-lost evaluation: no previous app, trigger=false",
      "[GraphProcessor] ❌ Windows focus node will NOT trigger: lost (conditions not met)",
      "[GraphProcessor] Both evaluation: focus_gained=false, focus_lost=false, trigger=false",
      "[GraphProcessor] ⚠️ Windows focus node none has no target application set, skipping",
      "[GraphProcessor] Checking active instance: I2 with 2 nodes",
      "[GraphProcessor] Unknown trigger mode: Focus-gained, trigger=false",
      "[GraphProcessor] Updated Windows focus node gained with current app: Some(\"obs\")",
      "[WindowsFocusTriggerNode] Windows focus trigger executed: F gained",
      "[GraphProcessor] Updated Windows focus node both with current app: Some(\"obs\")",
      "[WindowsFocusTriggerNode] Windows focus trigger executed: F both",
  };
  const auto lines = s.log_lines();
  auto at = lines.begin();
  for (const auto& line : expected_in_order) {
    // Looks for the lines in order but lets others stand between them. The search goes on from the
    // line just found, not after it, so the expected lines must differ from one another.
    at = std::find(at, lines.end(), line);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
  }

  // The pushed order is kept, so index 1 is I1, with gained as its node 0 and lost as its node 1.
  // The node that fired has stored the application and a time with a UTC offset; the one that did
  // not fire is left as it was pushed.
  const Json graph = ok(s.call("get_multi_instance_graph"));
  const Json& gained = graph["instances"][1]["nodes"][0]["data"];
  EXPECT_EQ(gained["currentApplication"], "obs");
  EXPECT_TRUE(gained["lastFocusChange"].get<std::string>().ends_with("+00:00")) << gained;
  EXPECT_FALSE(graph["instances"][1]["nodes"][1]["data"].contains("currentApplication"));
}

// A change from obs to obs is neither a gain nor a loss, so even mode "both" stays quiet. The
// second command, from obs to nothing, is the counter-check: the same node does fire on a real
// loss.
TEST(FocusTriggers, TheSameAppOnBothSidesFiresNothing) {
  Driver s;
  activate(s);
  push(s, {instance_json("I1", "One", true,
                         {node_json("both", "windows-focus-trigger",
                                    Json{{"targetApplication", "obs"}, {"triggerMode", "both"}})})});
  const Json obs = Json{{"process_name", "obs"}, {"window_title", "OBS"}, {"process_id", 1}, {"icon_data", nullptr}};
  ok(s.call("trigger_windows_focus_changed_in_graph", Json{{"previousApp", obs}, {"currentApp", obs}}));
  wait_line(s, "[GraphProcessor] No matching Windows focus trigger nodes found");
  // currentApp is left out altogether, which reads as no application.
  ok(s.call("trigger_windows_focus_changed_in_graph", Json{{"previousApp", obs}}));
  wait_line(s, "[GraphProcessor] Handling Windows focus change: obs -> None");
  // The first command fired nothing, so the first event belongs to the loss, and its current
  // application is null.
  EXPECT_EQ(s.wait_events("graph_windows_focus_triggered", 1).at(0)["currentApp"], nullptr);
}

// The shortcut is registered in the page, so removing a keyboard node has to send the page an
// event that names the instance and the node.
TEST(KeyboardTriggerNode, DeletedNodeAsksThePageToUnregister) {
  Driver s;
  activate(s);
  push(s, {instance_json("I1", "One", true,
                         {node_json("k1", "keyboard-trigger", Json{{"shortcutKey", "Ctrl+A"}}),
                          node_json("f1", "windows-focus-trigger")})});
  // An empty list replaces the instance's nodes, which deletes k1 and f1 together. That lets one
  // command show both the clean-up and its absence.
  ok(s.call("update_instance_nodes", Json{{"instanceId", "I1"}, {"nodes", Json::array()}}));
  const auto events = s.wait_events("unregister_keyboard_shortcut", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::dump(events[0]), R"({"instanceId":"I1","nodeId":"k1"})");
  wait_line(s, "[KeyboardTriggerNode] Requested keyboard shortcut cleanup for node: k1");
  EXPECT_EQ(s.events("unregister_keyboard_shortcut").size(), 1u) << "a focus node cleans up nothing";
}

}  // namespace
}  // namespace lumisk::test
