// OBS graph-trigger commands, the engine's OBS kinds and the OBS trigger
// nodes, driven through lumisk-cmd with pushed graphs.
#include <gtest/gtest.h>

#include "graph/graph_fixtures.h"
#include "json/json.h"
#include "support/driver.h"

namespace lumisk::test {
namespace {

// Runs the OBS trigger commands against a Driver process, one fresh Driver per test. The usual
// path is to activate the graph, push nodes, call trigger commands, then check three outputs: log
// lines, emitted events and the stored node data. Activation has to come first, because without it
// the commands answer with an error and log nothing. A command can return before its event is
// handled, so the tests wait for a handler's log line before reading node data back.
void activate(Driver& s) { ok(s.call("activate_graph")); }

// Sends the given nodes as the active instance i1, and beside it an inactive instance i2 holding
// one scene-changed node, "idle". Every pushed graph thus carries a node of a real trigger kind
// that must stay untouched.
void push(Driver& s, std::vector<Json> nodes, std::vector<Json> edges = {}) {
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph", multi_graph_json({instance_json("i1", "Main", true, std::move(nodes), std::move(edges)),
                                                  instance_json("i2", "Off", false,
                                                                {node_json("idle", "obs-scene-changed-trigger")})})}}));
}

// Fetches the whole graph again on each call and searches the nodes of all instances, so ids have
// to be unique across i1 and i2; the first match wins.
Json node_data(Driver& s, const std::string& node_id) {
  const Json graph = ok(s.call("get_multi_instance_graph"));
  for (const auto& instance : graph["instances"]) {
    for (const auto& node : instance["nodes"]) {
      if (node["id"] == node_id) return node["data"];
    }
  }
  // A non-fatal failure is used because the fatal gtest assertions need a void function. The
  // caller goes on with a null value.
  ADD_FAILURE() << "no node " << node_id;
  return nullptr;
}

// Pass a count when the same text is expected more than once; otherwise the first occurrence
// already satisfies the wait. A timeout is recorded without ending the test.
void wait_line(Driver& s, const std::string& line, std::size_t count = 1) {
  EXPECT_TRUE(s.wait_log(line, count)) << "never logged: " << line;
}

// The uuid key is sent even though it is empty. For the mute command, leaving out its uuid key is
// an argument error, as a row further down shows.
Json scene(const std::string& name) { return Json{{"sceneName", name}, {"sceneUuid", ""}}; }

// The arguments are complete for each command, so a call gets past argument reading and the
// missing processor is what it reports. The static list is built once, which keeps the returned
// reference valid.
const std::vector<std::pair<std::string, Json>>& every_command() {
  static const std::vector<std::pair<std::string, Json>> calls = {
      {"trigger_obs_stream_status_graph", Json{{"state", "Started"}}},
      {"trigger_obs_input_mute_state_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"muted", true}}},
      {"trigger_obs_source_visibility_graph",
       Json{{"sourceName", "Cam"}, {"sourceUuid", ""}, {"sceneName", "S"}, {"sceneUuid", ""}, {"visible", true}}},
      {"trigger_obs_scene_transition_ended_graph", Json{{"transitionName", "Fade"}, {"transitionUuid", ""}}},
      {"trigger_obs_media_input_action_graph", Json{{"inputName", "Clip"}, {"inputUuid", ""}, {"action", "play"}}},
      {"trigger_obs_filter_enable_state_graph",
       Json{{"sourceName", "Cam"}, {"filterName", "Blur"}, {"enabled", false}}},
      {"trigger_obs_scene_changed_graph", scene("S")},
      {"trigger_obs_recording_state_graph", Json{{"state", "Started"}}},
      {"trigger_obs_scene_transition_started_graph", Json{{"transitionName", "Fade"}, {"transitionUuid", ""}}},
      {"trigger_obs_input_volume_changed_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"volume", 0.5}}},
  };
  return calls;
}

// The Driver is never activated here, and that alone makes every call fail.
TEST(ObsTriggers, WithoutProcessorEveryCommandFailsSilently) {
  Driver s;
  for (const auto& [command, args] : every_command()) {
    EXPECT_EQ(err(s.call(command, args)), "Graph processor not initialized") << command;
  }
  // Absence can only be judged once no more lines can arrive, so the driver is finished before its
  // log is read.
  s.finish();
  for (const auto& line : s.log_lines()) EXPECT_FALSE(line.starts_with("[OBSGraph]")) << line;
}

// No graph is pushed: the command's own log line is written whether or not a node matches, so
// activation is enough.
TEST(ObsTriggers, CommandLinesAndArgumentReading) {
  Driver s;
  activate(s);
  struct Row {
    std::string command;
    Json args;
    std::string outcome;  // the log line, or the argument error
  };
  // The rows pin how values are read and printed. A null duration passes like an absent one, while
  // -1 is an invalid value and 2.5 an invalid type. A path is printed quoted, with backslashes and
  // quotes escaped. Volume 1 prints as "1", not "1.0". The mute row leaves out inputUuid on
  // purpose, and an empty state is accepted, so its line ends right after the colon and space.
  const std::vector<Row> rows = {
      {"trigger_obs_recording_state_graph", Json{{"state", "Started"}},
       "[OBSGraph] Triggering recording state nodes: Started (path: None)"},
      {"trigger_obs_recording_state_graph",
       Json{{"state", "Stopped"}, {"filePath", R"(C:\rec "x".mkv)"}, {"duration", nullptr}},
       R"([OBSGraph] Triggering recording state nodes: Stopped (path: Some("C:\\rec \"x\".mkv")))"},
      {"trigger_obs_recording_state_graph", Json{{"state", "Started"}, {"duration", -1}},
       "invalid args `duration` for command `trigger_obs_recording_state_graph`: invalid value: integer `-1`, expected "
       "u64"},
      {"trigger_obs_recording_state_graph", Json{{"state", "Started"}, {"duration", 2.5}},
       "invalid args `duration` for command `trigger_obs_recording_state_graph`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"trigger_obs_input_volume_changed_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"volume", 1}},
       "[OBSGraph] Triggering input volume changed nodes: Mic = 1"},
      {"trigger_obs_input_volume_changed_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"volume", 0.25}},
       "[OBSGraph] Triggering input volume changed nodes: Mic = 0.25"},
      {"trigger_obs_input_mute_state_graph", Json{{"inputName", "Mic"}, {"muted", true}},
       "invalid args `inputUuid` for command `trigger_obs_input_mute_state_graph`: command "
       "trigger_obs_input_mute_state_graph missing required key inputUuid"},
      {"trigger_obs_source_visibility_graph",
       Json{{"sourceName", "Cam"}, {"sourceUuid", ""}, {"sceneName", "Main"}, {"sceneUuid", ""}, {"visible", false}},
       "[OBSGraph] Triggering source visibility nodes: Cam in Main = false"},
      {"trigger_obs_stream_status_graph", Json{{"state", ""}, {"duration", 120}},
       "[OBSGraph] Triggering stream status nodes: "},
  };
  for (const auto& row : rows) {
    const Json answer = s.call(row.command, row.args);
    // The expected text itself selects the branch: an argument error is compared with the answer,
    // anything else is awaited in the log after a null success answer.
    if (row.outcome.starts_with("invalid args")) {
      EXPECT_EQ(err(answer), row.outcome);
    } else {
      EXPECT_EQ(ok(answer), nullptr);
      wait_line(s, row.outcome);
    }
  }
}

// Sends Intro, Intro, Game to a node that fires on leaving a scene. Only the last call is a real
// change, so only it triggers.
TEST(ObsTriggers, SceneExitedNeedsAPreviousScene) {
  Driver s;
  activate(s);
  push(s,
       {node_json("sc", "obs-scene-changed-trigger", Json{{"label", "Exit"}, {"triggerMode", "scene-exited"}}),
        node_json("after", "vts-hotkey-action", Json{{"actionHotkeyId", "HK"}})},
       {edge_json("e", "sc", "after")});
  ok(s.call("trigger_obs_scene_changed_graph", scene("Intro")));
  wait_line(s, "  No scene filter, mode 'scene-exited' - no previous scene, not triggering");
  EXPECT_FALSE(node_data(s, "sc").contains("previousSceneName"));
  // Repeating the current scene does not turn it into its own previous scene, so the same refusal
  // is logged a second time.
  ok(s.call("trigger_obs_scene_changed_graph", scene("Intro")));
  wait_line(s, "  No scene filter, mode 'scene-exited' - no previous scene, not triggering", 2);
  ok(s.call("trigger_obs_scene_changed_graph", scene("Game")));
  wait_line(s, "  No scene filter, mode 'scene-exited' - triggering (previous: Intro)");
  // The hotkey node hangs on the trigger's edge, so one request shows that the two refused events
  // stopped at the trigger.
  EXPECT_EQ(s.wait_events("vts_request", 1).size(), 1u) << "the passing run reaches the action";
  const Json data = node_data(s, "sc");
  EXPECT_EQ(data["previousSceneName"], "Intro");
  EXPECT_EQ(data["sceneName"], "Game");
  EXPECT_TRUE(data["lastUpdate"].get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(node_data(s, "idle").contains("sceneName")) << "inactive instances are not matched";
  // The scene event is emitted for all three calls, including the two where the node declined to
  // trigger.
  EXPECT_EQ(s.wait_events("graph_obs_scene_changed_triggered", 3).size(), 3u);
  // The node announces itself only when it passes; the engine once more.
  std::size_t node_events = 0;
  // Counts entries for "sc" alone, since the action node may report too. One passing run gives
  // two: the node's own and the engine's.
  for (const auto& e : s.events("graph_node_triggered")) node_events += e["nodeId"] == "sc" ? 1 : 0;
  EXPECT_EQ(node_events, 2u);
}

// The toggle filter accepts Started and Stopped only. Starting is refused by the filter, yet its
// frontend event is still emitted.
TEST(ObsTriggers, RecordingKeepsOptionalFieldsAndFiltersItsState) {
  Driver s;
  activate(s);
  push(s, {node_json("rec", "obs-recording-state-trigger",
                     Json{{"label", "Rec"}, {"targetRecordingState", "Toggle Start/Stop"}})});
  ok(s.call("trigger_obs_recording_state_graph",
            Json{{"state", "Stopped"}, {"filePath", "/v/a.mkv"}, {"duration", 7}}));
  ok(s.call("trigger_obs_recording_state_graph", Json{{"state", "Starting"}}));
  wait_line(s, "  Toggle Start/Stop filter: 'Starting' not Started/Stopped - not triggering");
  wait_line(s, "[GraphProcessor] Handling OBS recording state event: Starting (path: None)");
  const Json data = node_data(s, "rec");
  EXPECT_EQ(data["filePath"], "/v/a.mkv") << "a later event without a path keeps it";
  EXPECT_EQ(data["recordingDuration"], 7);
  const auto events = s.wait_events("graph_obs_recording_state_triggered", 2);
  // Fatal, because the next check indexes events[1].
  ASSERT_EQ(events.size(), 2u);
  // The event carries just what this call supplied, hence the nulls, although the stored data
  // still holds the path and the duration 7.
  EXPECT_EQ(json::dump(events[1]),
            R"({"duration":null,"filePath":null,"instanceId":"i1","nodeId":"rec","state":"Starting"})");
}

TEST(ObsTriggers, SourceVisibilityIsFilteredBeforeWriting) {
  Driver s;
  activate(s);
  // Three filters for one source: none at all, an exact match that wants Show, and a name
  // differing only in letter case.
  push(s, {node_json("any", "obs-source-visibility-trigger"),
           node_json("cam", "obs-source-visibility-trigger",
                     Json{{"targetSourceName", "Cam"}, {"targetSceneName", "Main"}, {"triggerOn", "Show"}}),
           node_json("lower", "obs-source-visibility-trigger", Json{{"targetSourceName", "cam"}})});
  ok(s.call(
      "trigger_obs_source_visibility_graph",
      Json{{"sourceName", "Cam"}, {"sourceUuid", "u"}, {"sceneName", "Main"}, {"sceneUuid", ""}, {"visible", false}}));
  wait_line(s,
            "[GraphProcessor] Node any passed all filters (source: 'any', scene: 'any', triggerOn: 'Any') - will "
            "trigger");
  wait_line(s, "[GraphProcessor] Skipping node cam - trigger on 'Show' but source is hidden");
  wait_line(s, "[GraphProcessor] Skipping node lower - source filter mismatch: 'cam' != 'Cam'");
  // Same arguments with visible flipped, so "cam" now passes on its triggerOn setting alone.
  ok(s.call(
      "trigger_obs_source_visibility_graph",
      Json{{"sourceName", "Cam"}, {"sourceUuid", "u"}, {"sceneName", "Main"}, {"sceneUuid", ""}, {"visible", true}}));
  wait_line(s,
            "[GraphProcessor] Node cam passed all filters (source: 'Cam', scene: 'Main', triggerOn: 'Show') - will "
            "trigger");
  wait_line(s, "  Trigger on 'Show' and source is visible - triggering");
  EXPECT_FALSE(node_data(s, "lower").contains("sourceName")) << "a skipped node is not written";
  EXPECT_EQ(node_data(s, "cam")["visible"], true);
  // Three events: one from the hidden call ("any") and two from the visible call ("any" and
  // "cam").
  EXPECT_EQ(s.wait_events("graph_obs_source_visibility_triggered", 3).size(), 3u);
}

// The only edge leads from the transition node to the action, so the single request can come from
// no other trigger in this graph.
TEST(ObsTriggers, KindsWithoutExecutorsRunTheirEdges) {
  Driver s;
  activate(s);
  push(s,
       {node_json("tr", "obs-scene-transition-ended-trigger"), node_json("vol", "obs-input-volume-changed-trigger"),
        node_json("mute", "obs-audio-state-trigger", Json{{"triggerOn", "Muted"}}),
        node_json("act", "vts-hotkey-action", Json{{"actionHotkeyId", "HK"}})},
       {edge_json("e", "tr", "act")});
  ok(s.call("trigger_obs_scene_transition_ended_graph", Json{{"transitionName", "Fade"}, {"transitionUuid", "t"}}));
  EXPECT_EQ(s.wait_events("vts_request", 1).size(), 1u) << "a trigger without an executor still runs its edges";
  // The node was pushed without a label, so the logged name is the kind followed by "Node".
  wait_line(s,
            "[GraphProcessor] Emitting fallback event for trigger node: obs-scene-transition-ended-trigger Node "
            "(obs-scene-transition-ended-trigger)");

  ok(s.call("trigger_obs_input_volume_changed_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"volume", 1}}));
  const auto volume = s.wait_events("graph_obs_input_volume_changed_triggered", 1);
  ASSERT_EQ(volume.size(), 1u);
  // The integer 1 sent by the caller comes back as 1.0 in the event, while the log line prints it
  // as 1.
  EXPECT_EQ(json::dump(volume[0]),
            R"({"inputName":"Mic","inputUuid":"","instanceId":"i1","nodeId":"vol","volume":1.0})");
  wait_line(s, "[GraphProcessor] Handling OBS input volume changed event: Mic = 1");

  // The node wants Muted and the call reports muted false, so it is reached but refuses.
  ok(s.call("trigger_obs_input_mute_state_graph", Json{{"inputName", "Mic"}, {"inputUuid", ""}, {"muted", false}}));
  wait_line(s, "  Trigger condition not met for 'Muted' - not triggering");

  // The graph holds no stream status node; the command still succeeds and the engine only logs
  // that nothing matched.
  ok(s.call("trigger_obs_stream_status_graph", Json{{"state", "Started"}}));
  wait_line(s, "[GraphProcessor] No active OBS stream status nodes found to trigger");
}

}  // namespace
}  // namespace lumisk::test
