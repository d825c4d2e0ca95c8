// The OBS trigger kinds: stream, scene, recording, transitions, virtual
// camera, screenshot, source visibility, filter, media input, mute and
// volume. Each writes the event's values and "lastUpdate" into every matched
// node of its type, announces it (except the virtual camera) and runs it, one
// node after the other (handle_sequential).
#include <cmath>

#include "graph/executor/graph_processor.h"
#include "graph/executor/trigger_support.h"
#include "json/text_forms.h"
#include "json/time_stamps.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

using trigger_support::optional_json;

// The lines every OBS kind logs with its own words ("scene changed", …).
struct ObsWords {
  // A view, not a copy: the text must outlive the handlers made from it. The callers in this file
  // pass string literals, which do.
  std::string_view words;

  // The three makers capture the view by value instead of `this`, so their handlers stay usable
  // after the ObsWords object is gone. transition_trigger relies on this, as its own ObsWords ends
  // when it returns.
  auto found() const {
    return [w = words](const std::string& node_id, const std::string& instance_id) {
      log("[GraphProcessor] Found matching OBS {} node: {} in instance: {}", w, node_id, instance_id);
    };
  }
  // The handler for a failed announcement; the virtual camera leaves it out because it announces
  // nothing.
  auto emit_failed() const {
    return [w = words](const std::string& error) {
      log("[GraphProcessor] Failed to emit OBS {} trigger event: {}", w, error);
    };
  }
  // Takes no arguments, since without a match there is no node or instance to name.
  auto none_found() const {
    return [w = words] { log("[GraphProcessor] No active OBS {} nodes found to trigger", w); };
  }
};

// A missing count becomes JSON null, so the key stays in the payload and the page can tell "not
// reported" from 0.
Json optional_count(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Overwrites the time of the earlier event with the current UTC time, as text. The update handlers
// call it after writing the event's values.
void stamp(GraphNode& node) { node.set_field("lastUpdate", rfc3339_utc_now()); }

// The handler of the two transition kinds, which differ only in their words.
SequentialTrigger transition_trigger(std::string_view words, std::string_view node_type, std::string_view event_name,
                                     const std::string& name, const std::string& uuid) {
  // Local to this function, yet the handlers made from it may leave with the returned trigger,
  // because they hold the view and not this object.
  const ObsWords w{words};
  // The name and uuid are captured by reference, so the strings must outlive the returned trigger.
  // Both callers pass members of their event parameter, which lives in the coroutine frame until
  // handling is over. The handling line is formatted at once and holds its own text.
  return SequentialTrigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS {} event: {}", words, name),
      .node_type = node_type,
      .log_found = w.found(),
      .update =
          [&name, &uuid](GraphNode& node) {
            node.set_field("transitionName", name);
            node.set_field("transitionUuid", uuid);
            stamp(node);
          },
      .event_name = event_name,
      .payload =
          [&name, &uuid] {
            return Json{{"transitionName", name}, {"transitionUuid", uuid}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
}

}  // namespace

// Like the other handlers here, this one takes the event by value. The event and the trigger then
// live in the coroutine frame, so lambdas that refer to them stay valid while handle_sequential is
// suspended.
asio::awaitable<void> GraphProcessor::handle_obs_stream_status_event(ObsStreamStatus e) const {
  const ObsWords w{"stream status"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS stream status event: {}", e.state),
      .node_type = "obs-stream-state-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("streamState", e.state);
            // An event without a duration leaves the node's earlier one in place. After an event
            // with 120 and then one with none, the node still holds 120.
            if (e.duration) node.set_field("streamDuration", *e.duration);
            stamp(node);
            log("[GraphProcessor] Updated OBS stream status node {} with state: {}", node.id, e.state);
          },
      .event_name = "graph_obs_stream_status_triggered",
      .payload =
          [&] {
            // The payload describes this event alone: a missing duration is sent as null, even
            // where the node keeps an older value.
            return Json{{"state", e.state}, {"duration", optional_count(e.duration)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  // The handler finishes only once the matched nodes have been run, so e and trigger must stay
  // alive across this await.
  co_await std::move(handling);
}

// Besides the new scene, the node remembers the one before it, taken from its own sceneName field
// and not from the event. Each node therefore has its own history, which starts with the first
// event it receives.
asio::awaitable<void> GraphProcessor::handle_obs_scene_changed_event(ObsSceneChanged e) const {
  const ObsWords w{"scene changed"};
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling OBS scene changed event: {} ({})", e.scene_name, e.scene_uuid),
      .node_type = "obs-scene-changed-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            // The scene left behind, only when it was a real, other scene:
            // the same scene reported again keeps the earlier one.
            if (auto former = node.get_field_as_string("sceneName");
                former && !former->empty() && *former != e.scene_name) {
              // Going from "Main" to "Game" stores "Main" here. A second "Game" event skips this
              // line, so "Main" survives. On the first event sceneName is missing or empty, and no
              // previous scene is written.
              node.set_field("previousSceneName", std::move(*former));
            }
            // Must come after the check above, which reads the former scene from this same field;
            // written first, the names would always be equal and no previous scene would be
            // stored.
            node.set_field("sceneName", e.scene_name);
            node.set_field("sceneUuid", e.scene_uuid);
            stamp(node);
          },
      .event_name = "graph_obs_scene_changed_triggered",
      .payload =
          [&] {
            // The previous scene is not announced, because it can differ from node to node while
            // the payload is built from the event alone.
            return Json{{"sceneName", e.scene_name}, {"sceneUuid", e.scene_uuid}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The state is written for each event, while the path and duration are optional and treated
// differently in the node and in the payload.
asio::awaitable<void> GraphProcessor::handle_obs_recording_state_event(ObsRecordingState e) const {
  const ObsWords w{"recording state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS recording state event: {} (path: {})", e.state,
                                   json::debug_opt_str(e.file_path)),
      .node_type = "obs-recording-state-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("recordingState", e.state);
            // An event that carries no path keeps the last known one, so nodes that run later can
            // still read it. The duration on the next line follows the same rule.
            if (e.file_path) node.set_field("filePath", *e.file_path);
            if (e.duration) node.set_field("recordingDuration", *e.duration);
            stamp(node);
          },
      .event_name = "graph_obs_recording_state_triggered",
      .payload =
          [&] {
            // Unlike the node fields, all three keys are present each time; a missing path or
            // duration is sent as null and not filled in from an earlier event.
            return Json{
                {"state", e.state}, {"filePath", optional_json(e.file_path)}, {"duration", optional_count(e.duration)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The trigger refers to the name and uuid inside e and does not copy them, so e has to stay
// unchanged until the await below is done.
asio::awaitable<void> GraphProcessor::handle_obs_scene_transition_started_event(ObsSceneTransitionStarted e) const {
  const SequentialTrigger trigger =
      transition_trigger("scene transition started", "obs-scene-transition-started-trigger",
                         "graph_obs_scene_transition_started_triggered", e.transition_name, e.transition_uuid);
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// Differs from the started event in its words, node type and event name. A node that waits for the
// end of a transition is thus not run by its start, although both store the same two fields.
asio::awaitable<void> GraphProcessor::handle_obs_scene_transition_ended_event(ObsSceneTransitionEnded e) const {
  const SequentialTrigger trigger =
      transition_trigger("scene transition ended", "obs-scene-transition-ended-trigger",
                         "graph_obs_scene_transition_ended_triggered", e.transition_name, e.transition_uuid);
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// Sets no payload and no handler for a failed announcement, since the empty event name means
// nothing is sent. Matched nodes are still updated and run.
asio::awaitable<void> GraphProcessor::handle_obs_virtual_cam_state_event(ObsVirtualCamState e) const {
  const ObsWords w{"virtual cam state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS virtual cam state event: {} ({})", e.state,
                                   json::debug_value(e.active)),
      .node_type = "obs-virtual-cam-state-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            // The flag and the state text are stored side by side as the event gives them; neither
            // is worked out from the other.
            node.set_field("active", e.active);
            node.set_field("state", e.state);
            stamp(node);
            log("[GraphProcessor] Updated OBS virtual cam state node {} with state: {} ({})", node.id, e.state,
                json::debug_value(e.active));
          },
      .event_name = {},  // the page hears nothing of the virtual camera
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The path is the event's only value, so a later screenshot replaces the earlier path and the node
// keeps no list of them.
asio::awaitable<void> GraphProcessor::handle_obs_screenshot_saved_event(ObsScreenshotSaved e) const {
  const ObsWords w{"screenshot saved"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS screenshot saved event: {}", e.file_path),
      .node_type = "obs-screenshot-saved-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            // Stored as the event gives it; this handler neither opens the file nor checks that it
            // exists.
            node.set_field("filePath", e.file_path);
            stamp(node);
            log("[GraphProcessor] Updated OBS screenshot saved node {} with file path: {}", node.id, e.file_path);
          },
      .event_name = "graph_obs_screenshot_saved_triggered",
      .payload =
          [&] {
            return Json{{"filePath", e.file_path}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The only kind in this file with an accepts step: a node can narrow the event to one source, one
// scene and one direction of change. All the conditions must hold for it to be updated and run.
asio::awaitable<void> GraphProcessor::handle_obs_source_visibility_event(ObsSourceVisibility e) const {
  const ObsWords w{"source visibility"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS source visibility event: {} in {} = {}",
                                   e.source_name, e.scene_name, json::debug_value(e.visible)),
      .node_type = "obs-source-visibility-trigger",
      // The node's own filters, applied before anything is written, so a
      // node for another source keeps the values it last saw.
      .accepts =
          [&](const GraphNode& node) {
            // A field that is missing or not readable as text falls back to the widest setting: an
            // empty source or scene matches any, and triggerOn becomes "Any". A node with no
            // settings thus accepts each visibility event.
            const std::string source = node.get_field_as_string("targetSourceName").value_or("");
            const std::string scene = node.get_field_as_string("targetSceneName").value_or("");
            const std::string trigger_on = node.get_field_as_string("triggerOn").value_or("Any");
            // Names are compared exactly, upper and lower case included: a filter for "Camera"
            // rejects an event for "camera".
            if (!source.empty() && source != e.source_name) {
              log("[GraphProcessor] Skipping node {} - source filter mismatch: '{}' != '{}'", node.id, source,
                  e.source_name);
              return false;
            }
            // Needed besides the source check, since the same source can appear in several scenes.
            // A node set to "Camera" in "Main" ignores "Camera" being hidden in "Game".
            if (!scene.empty() && scene != e.scene_name) {
              log("[GraphProcessor] Skipping node {} - scene filter mismatch: '{}' != '{}'", node.id, scene,
                  e.scene_name);
              return false;
            }
            // Only "Show" and "Hide" restrict the direction. "Any", or another text, passes both
            // this check and the next, so such a node runs when the source appears and when it
            // disappears.
            if (trigger_on == "Show" && !e.visible) {
              log("[GraphProcessor] Skipping node {} - trigger on 'Show' but source is hidden", node.id);
              return false;
            }
            if (trigger_on == "Hide" && e.visible) {
              log("[GraphProcessor] Skipping node {} - trigger on 'Hide' but source is visible", node.id);
              return false;
            }
            log("[GraphProcessor] Node {} passed all filters (source: '{}', scene: '{}', triggerOn: '{}') - will "
                "trigger",
                node.id, source.empty() ? "any" : source, scene.empty() ? "any" : scene, trigger_on);
            return true;
          },
      .update =
          [&](GraphNode& node) {
            // The event goes into sourceName and sceneName, apart from the targetSourceName and
            // targetSceneName that accepts reads. Writing to the target fields would turn a node
            // open to any source into one tied to the first source it saw.
            node.set_field("sourceName", e.source_name);
            node.set_field("sourceUuid", e.source_uuid);
            node.set_field("sceneName", e.scene_name);
            node.set_field("sceneUuid", e.scene_uuid);
            node.set_field("visible", e.visible);
            stamp(node);
          },
      .event_name = "graph_obs_source_visibility_triggered",
      .payload =
          [&] {
            // Built from the event alone, so the page gets the source and scene that changed and
            // not the node's filter settings.
            return Json{{"sourceName", e.source_name},
                        {"sourceUuid", e.source_uuid},
                        {"sceneName", e.scene_name},
                        {"sceneUuid", e.scene_uuid},
                        {"visible", e.visible}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// Has no accepts step, so the source and filter names do not narrow the match here. A node meant
// for one filter has to compare the stored names further on in the graph.
asio::awaitable<void> GraphProcessor::handle_obs_filter_enable_state_event(ObsFilterEnableState e) const {
  const ObsWords w{"filter enable state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS filter enable state event: {} -> {} = {}",
                                   e.source_name, e.filter_name, json::debug_value(e.enabled)),
      .node_type = "obs-filter-enable-state-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("sourceName", e.source_name);
            node.set_field("filterName", e.filter_name);
            // Stored for both directions: turning a filter off also runs the node, with false
            // here.
            node.set_field("enabled", e.enabled);
            stamp(node);
          },
      .event_name = "graph_obs_filter_enable_state_triggered",
      .payload =
          [&] {
            return Json{{"sourceName", e.source_name}, {"filterName", e.filter_name}, {"enabled", e.enabled}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The action is passed on as text and not checked against a list, so an action this code does not
// know still reaches the node and the page.
asio::awaitable<void> GraphProcessor::handle_obs_media_input_action_event(ObsMediaInputAction e) const {
  const ObsWords w{"media input action"};
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling OBS media input action event: {} -> {}", e.input_name, e.action),
      .node_type = "obs-media-input-action-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("inputName", e.input_name);
            // The uuid is kept beside the name, so later nodes can still identify the input after
            // it has been renamed.
            node.set_field("inputUuid", e.input_uuid);
            node.set_field("action", e.action);
            stamp(node);
          },
      .event_name = "graph_obs_media_input_action_triggered",
      .payload =
          [&] {
            return Json{{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"action", e.action}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The node type speaks of audio state while the announced event speaks of mute state. The two
// names are used separately, one to match nodes and one to tell the page, so changing one does not
// change the other.
asio::awaitable<void> GraphProcessor::handle_obs_input_mute_state_event(ObsInputMuteState e) const {
  const ObsWords w{"input mute state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS input mute state event: {} = {}", e.input_name,
                                   json::debug_value(e.muted)),
      // Mute changes drive the audio state nodes.
      .node_type = "obs-audio-state-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("inputName", e.input_name);
            node.set_field("inputUuid", e.input_uuid);
            // Unmuting runs the node as well, with false here; a graph that should react to one
            // direction has to test this field.
            node.set_field("muted", e.muted);
            stamp(node);
          },
      .event_name = "graph_obs_input_mute_state_triggered",
      .payload =
          [&] {
            return Json{{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"muted", e.muted}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// The node and the page can receive different volumes for one event: the node gets a replacement
// when the reading is infinite or not a number, the payload is built from the reading itself.
asio::awaitable<void> GraphProcessor::handle_obs_input_volume_changed_event(ObsInputVolumeChanged e) const {
  const ObsWords w{"input volume changed"};
  // Worked out once, since the reading does not change while the matched nodes are handled. It is
  // false for NaN and for both infinities.
  const bool finite = std::isfinite(e.volume);
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS input volume changed event: {} = {}", e.input_name,
                                   json::display_f64(e.volume)),
      .node_type = "obs-input-volume-changed-trigger",
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            // For a reading of 0.5 the node stores 0.5; for NaN it stores 0.0. A stored 0 can
            // therefore mean silence or an unusable reading, and later nodes cannot tell which.
            node.set_field("inputName", e.input_name);
            node.set_field("inputUuid", e.input_uuid);
            // Node data holds no null volume: a reading that is no number is 0.
            node.set_field("volume", json::write_f64(finite ? e.volume : 0.0));
            stamp(node);
          },
      .event_name = "graph_obs_input_volume_changed_triggered",
      .payload =
          [&] {
            // Takes e.volume directly and not the replacement 0 from the node update, so an
            // unusable reading is not announced as silence.
            return Json{
                {"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"volume", json::write_f64(e.volume)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
