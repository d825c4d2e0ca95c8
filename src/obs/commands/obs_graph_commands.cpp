/*
 * Turns commands into OBS events for the current graph. Each command formats a log line, moves its
 * arguments into the event struct of its kind and hands both to post, which queues the event and
 * answers null or the error. No OBS client or lock is involved, so these commands work from the
 * caller's arguments alone. None of them awaits anything, and a null answer says that the event
 * was queued, not that any node has run.
 */
#include "obs/commands/obs_graph_commands.h"

#include "graph/events/graph_post.h"
#include "json/text_forms.h"

namespace lumisk {
namespace {

// The shared body: copy the processor, log, post; null once queued.
CommandResult post(const AppHandle& app, std::string_view line, GraphEvent event, std::string_view kind) {
  // kind completes the failure text: "stream status" gives "Failed to send OBS stream status
  // event". The text is built on each call, also when the post succeeds.
  auto posted = post_to_current_graph(app, line, std::move(event), fmt::format("Failed to send OBS {} event", kind));
  if (!posted) return command_error(std::move(posted.error()));
  return ok_null();
}

CommandTask trigger_obs_stream_status_graph(AppHandle app, std::string status, std::optional<std::uint64_t> duration) {
  // The line is built in a statement of its own before status is moved. Inside the call below, the
  // order in which arguments are evaluated is unspecified, so the formatting could meet an already
  // emptied string. The other commands here keep the same order.
  const std::string line = fmt::format("[OBSGraph] Triggering stream status nodes: {}", status);
  // post takes the line as a view and returns before this coroutine ends, so the local string
  // lives long enough. An absent duration stays an empty optional in the event, distinct from 0.
  co_return post(app, line, ObsStreamStatus{std::move(status), duration}, "stream status");
}

CommandTask trigger_obs_input_mute_state_graph(AppHandle app, std::string input_name, std::string input_uuid,
                                               bool muted) {
  // The log names the input by its name only; the UUID travels in the event.
  const std::string line =
      fmt::format("[OBSGraph] Triggering input mute state nodes: {} = {}", input_name, json::debug_value(muted));
  co_return post(app, line, ObsInputMuteState{std::move(input_name), std::move(input_uuid), muted}, "input mute state");
}

CommandTask trigger_obs_source_visibility_graph(AppHandle app, std::string source_name, std::string source_uuid,
                                                std::string scene_name, std::string scene_uuid, bool visible) {
  const std::string line = fmt::format("[OBSGraph] Triggering source visibility nodes: {} in {} = {}", source_name,
                                       scene_name, json::debug_value(visible));
  // The initializers are positional: source name, source UUID, scene name, scene UUID. All four
  // are strings, so a changed order would compile and mix up source and scene.
  co_return post(app, line,
                 ObsSourceVisibility{std::move(source_name), std::move(source_uuid), std::move(scene_name),
                                     std::move(scene_uuid), visible},
                 "source visibility");
}

CommandTask trigger_obs_scene_transition_ended_graph(AppHandle app, std::string transition_name,
                                                     std::string transition_uuid) {
  const std::string line = fmt::format("[OBSGraph] Triggering scene transition ended nodes: {}", transition_name);
  // This event carries the same two strings as the one for a started transition. Only the struct
  // type tells them apart, so the type named here decides which event is posted.
  co_return post(app, line, ObsSceneTransitionEnded{std::move(transition_name), std::move(transition_uuid)},
                 "scene transition ended");
}

CommandTask trigger_obs_media_input_action_graph(AppHandle app, std::string input_name, std::string input_uuid,
                                                 std::string action) {
  // The action text is passed on as it came; an unknown action is not rejected at this point.
  const std::string line = fmt::format("[OBSGraph] Triggering media input action nodes: {} -> {}", input_name, action);
  co_return post(app, line, ObsMediaInputAction{std::move(input_name), std::move(input_uuid), std::move(action)},
                 "media input action");
}

CommandTask trigger_obs_filter_enable_state_graph(AppHandle app, std::string source_name, std::string filter_name,
                                                  bool enabled) {
  const std::string line = fmt::format("[OBSGraph] Triggering filter enable state nodes: {} -> {} = {}", source_name,
                                       filter_name, json::debug_value(enabled));
  // Source and filter are identified by name alone; unlike most events here, this one carries no
  // UUID.
  co_return post(app, line, ObsFilterEnableState{std::move(source_name), std::move(filter_name), enabled},
                 "filter enable state");
}

CommandTask trigger_obs_scene_changed_graph(AppHandle app, std::string scene_name, std::string scene_uuid) {
  // Both name and UUID are logged, so two scenes with similar names can be told apart in the log.
  const std::string line = fmt::format("[OBSGraph] Triggering scene changed nodes: {} ({})", scene_name, scene_uuid);
  co_return post(app, line, ObsSceneChanged{std::move(scene_name), std::move(scene_uuid)}, "scene changed");
}

CommandTask trigger_obs_recording_state_graph(AppHandle app, std::string status, std::optional<std::string> file_path,
                                              std::optional<std::uint64_t> duration) {
  // file_path is optional, and debug_opt_str writes it in either case. The duration goes into the
  // event but not into the log line.
  const std::string line =
      fmt::format("[OBSGraph] Triggering recording state nodes: {} (path: {})", status, json::debug_opt_str(file_path));
  co_return post(app, line, ObsRecordingState{std::move(status), std::move(file_path), duration}, "recording state");
}

CommandTask trigger_obs_scene_transition_started_graph(AppHandle app, std::string transition_name,
                                                       std::string transition_uuid) {
  const std::string line = fmt::format("[OBSGraph] Triggering scene transition started nodes: {}", transition_name);
  // The counterpart of the ended event; the kind text after it must name the same event, as it
  // ends up in the failure message.
  co_return post(app, line, ObsSceneTransitionStarted{std::move(transition_name), std::move(transition_uuid)},
                 "scene transition started");
}

CommandTask trigger_obs_input_volume_changed_graph(AppHandle app, std::string input_name, std::string input_uuid,
                                                   double volume) {
  // The volume is formatted for the log only. The event gets the double unchanged, with no range
  // check or rounding here.
  const std::string line =
      fmt::format("[OBSGraph] Triggering input volume changed nodes: {} = {}", input_name, json::display_f64(volume));
  co_return post(app, line, ObsInputVolumeChanged{std::move(input_name), std::move(input_uuid), volume},
                 "input volume changed");
}

}  // namespace

// The names in braces line up with the parameters after app, by position. They are the callers'
// names and need not equal the C++ ones.
std::vector<CommandRow> obs_graph_commands() {
  std::vector<CommandRow> rows;
  // "state" feeds the parameter status, so a call with state "started" and no duration logs
  // "[OBSGraph] Triggering stream status nodes: started".
  rows.push_back(
      task_command("trigger_obs_stream_status_graph", &trigger_obs_stream_status_graph, {"state", "duration"}));
  rows.push_back(task_command("trigger_obs_input_mute_state_graph", &trigger_obs_input_mute_state_graph,
                              {"inputName", "inputUuid", "muted"}));
  // These four string names must keep the order of the function's parameters, source pair first
  // and scene pair second, with the flag last.
  rows.push_back(task_command("trigger_obs_source_visibility_graph", &trigger_obs_source_visibility_graph,
                              {"sourceName", "sourceUuid", "sceneName", "sceneUuid", "visible"}));
  rows.push_back(task_command("trigger_obs_scene_transition_ended_graph", &trigger_obs_scene_transition_ended_graph,
                              {"transitionName", "transitionUuid"}));
  rows.push_back(task_command("trigger_obs_media_input_action_graph", &trigger_obs_media_input_action_graph,
                              {"inputName", "inputUuid", "action"}));
  rows.push_back(task_command("trigger_obs_filter_enable_state_graph", &trigger_obs_filter_enable_state_graph,
                              {"sourceName", "filterName", "enabled"}));
  rows.push_back(
      task_command("trigger_obs_scene_changed_graph", &trigger_obs_scene_changed_graph, {"sceneName", "sceneUuid"}));
  // "state" stands for status here too, followed by the two optional values, filePath and
  // duration.
  rows.push_back(task_command("trigger_obs_recording_state_graph", &trigger_obs_recording_state_graph,
                              {"state", "filePath", "duration"}));
  rows.push_back(task_command("trigger_obs_scene_transition_started_graph", &trigger_obs_scene_transition_started_graph,
                              {"transitionName", "transitionUuid"}));
  rows.push_back(task_command("trigger_obs_input_volume_changed_graph", &trigger_obs_input_volume_changed_graph,
                              {"inputName", "inputUuid", "volume"}));
  return rows;
}

}  // namespace lumisk
