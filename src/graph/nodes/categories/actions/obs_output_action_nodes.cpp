// The OBS nodes that switch the program scene and start or stop an output.
#include <array>
#include <span>

#include "graph/nodes/categories/actions/obs_action_nodes.h"
#include "json/unicode_text.h"
#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {

namespace obs_node {

// Logs first because the text is then moved into the result. `prefix` shows in the log only and is
// not part of the error.
NodeResult fail(std::string_view prefix, std::string text) {
  log("{}{}", prefix, text);
  return std::unexpected(std::move(text));
}

// Called last, once the OBS operation has succeeded and with the caller's shared lock still held.
// A failed emit therefore makes the run an error although the change in OBS has happened, and
// unlike `fail` it logs nothing here.
NodeResult done(const NodeContext& ctx) {
  if (auto emitted = ctx.emit_node_event(); !emitted) return std::unexpected(std::move(emitted.error()));
  return NodeExecutionResult::continue_to_all();
}

}  // namespace obs_node

namespace {

constexpr std::uint64_t kDefaultTransitionMs = 300;

using OutputOperation = asio::awaitable<OBSResult<>> (OBSWebSocketClient::*)() const;

// One action of an output node: the action text matched exactly, the
// client's operation, the node's success line and its failure text.
struct OutputAction {
  std::string_view action;
  // Takes no arguments, so an operation that needs one, such as `switch_scene`, cannot be a row.
  OutputOperation operation;
  std::string_view success;
  std::string_view failure;  // followed by the error's display text
};

// `missing_line` is printed by the node itself before it calls `run_output_action`; `unknown` and
// `completed` are used inside that call.
struct OutputNodeTexts {
  std::string_view tag;           // "[ObsStreamControlActionNode] "
  std::string_view missing_line;  // printed when `action` is empty
  std::string_view unknown;       // followed by the action
  std::string_view completed;     // after every success
};

// The run of the stream and recording nodes once the start lines are out.
asio::awaitable<NodeResult> run_output_action(const NodeContext& ctx, const std::string& action,
                                              const OutputNodeTexts& texts, std::span<const OutputAction> actions) {
  // The parameters are references and a span, so the caller must keep `action` alive until this
  // ends. Both callers hold it in their own frame and await at once; the tables are static.
  auto& holder = OBS_CLIENT();
  // The shared lock lets several nodes drive OBS at once but keeps a writer from replacing the
  // client while a request is under way. It has to be taken before the null check, or the client
  // could change between the check and the call.
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return obs_node::fail(texts.tag, "OBS client not connected");
  // Letter case counts here: "start" finds no row and ends in the unknown-action error. Since the
  // connection is checked first, a wrong action without a client reports the missing connection
  // instead.
  const auto chosen = std::ranges::find(actions, action, &OutputAction::action);
  if (chosen == actions.end()) co_return obs_node::fail(texts.tag, std::string(texts.unknown) + action);
  auto running = (std::as_const(*holder.value()).*chosen->operation)();
  // An asio awaitable can be moved but not copied, hence the std::move.
  auto result = co_await std::move(running);
  if (!result) co_return obs_node::fail(texts.tag, std::string(chosen->failure) + result.error().display());
  log_line(chosen->success);
  log_line(texts.completed);
  co_return obs_node::done(ctx);
}

constexpr std::array<OutputAction, 2> kStreamActions{{
    {"Start", &OBSWebSocketClient::start_streaming, "[ObsStreamControlActionNode] Successfully started streaming",
     "Failed to start streaming: "},
    {"Stop", &OBSWebSocketClient::stop_streaming, "[ObsStreamControlActionNode] Successfully stopped streaming",
     "Failed to stop streaming: "},
}};

// A new recording action that takes no arguments needs only a row here. Row order has no effect,
// since the action texts are distinct.
constexpr std::array<OutputAction, 6> kRecordingActions{{
    {"Stop", &OBSWebSocketClient::stop_recording, "[ObsRecordingControlActionNode] Successfully stopped recording",
     "Failed to stop recording: "},
    {"Start", &OBSWebSocketClient::start_recording, "[ObsRecordingControlActionNode] Successfully started recording",
     "Failed to start recording: "},
    {"Pause", &OBSWebSocketClient::pause_recording, "[ObsRecordingControlActionNode] Successfully paused recording",
     "Failed to pause recording: "},
    {"Resume", &OBSWebSocketClient::resume_recording, "[ObsRecordingControlActionNode] Successfully resumed recording",
     "Failed to resume recording: "},
    {"Toggle Start/Stop", &OBSWebSocketClient::toggle_recording,
     "[ObsRecordingControlActionNode] Successfully toggled recording", "Failed to toggle recording: "},
    {"Toggle Pause/Resume", &OBSWebSocketClient::toggle_recording_pause,
     "[ObsRecordingControlActionNode] Successfully toggled pause", "Failed to toggle pause: "},
}};

}  // namespace

// Checks the settings, then locks the client and switches. A node with only a UUID "u1" passes the
// first check, is logged as "Unknown (UUID: u1)" and then fails for want of a name, before the
// client is touched.
NodeTask ObsSceneSwitchActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr std::string_view kTag = "[ObsSceneSwitchActionNode] ";
  const Json& data = ctx.node.data;
  const std::string scene = data_string(data, "sceneName").value_or("");
  const std::string uuid = data_string(data, "sceneUuid").value_or("");
  const std::string transition = data_string(data, "transitionName").value_or("");
  const std::uint64_t duration = data_whole_number(data, "transitionDuration").value_or(kDefaultTransitionMs);
  if (scene.empty() && uuid.empty()) {
    log("{}Error: No scene name or UUID provided for scene switch", kTag);
    co_return std::unexpected(std::string("No scene specified"));
  }
  log("{}Switching to scene: {} (UUID: {})", kTag, scene.empty() ? "Unknown" : scene,
      uuid.empty() ? "Not specified" : uuid);
  if (!transition.empty()) log("  Using transition: {} (duration: {}ms)", transition, duration);
  // Scenes are switched by name only; a UUID alone cannot be sent.
  if (scene.empty()) co_return std::unexpected(std::string("Scene name is required for scene switching"));

  auto& holder = OBS_CLIENT();
  // The lock lives until the coroutine ends, so it also covers the event sent by `done`.
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return obs_node::fail(kTag, "OBS client not connected");
  auto switching = std::as_const(*holder.value()).switch_scene(scene);
  auto switched = co_await std::move(switching);
  if (!switched) {
    co_return obs_node::fail(kTag,
                             fmt::format("Failed to switch to scene '{}': {}", scene, switched.error().display()));
  }
  log("{}Successfully switched to scene: {}", kTag, scene);
  log_line("  Scene switch action completed successfully");
  co_return obs_node::done(ctx);
}

// Rejects an empty action without waiting for the client lock, then leaves the rest to
// `run_output_action` with the stream table.
NodeTask ObsStreamControlActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr OutputNodeTexts kTexts{.tag = "[ObsStreamControlActionNode] ",
                                          .missing_line = "No action provided for stream control",
                                          .unknown = "Unknown stream action: ",
                                          .completed = "  Stream control action completed successfully"};
  const std::string action = data_string(ctx.node.data, "action").value_or("");
  const std::string settings = data_string(ctx.node.data, "streamSettings").value_or("");
  if (action.empty()) {
    log("{}Error: {}", kTexts.tag, kTexts.missing_line);
    co_return std::unexpected(std::string("No action specified"));
  }
  log("{}Stream control action: {}", kTexts.tag, action);
  if (!settings.empty()) log("  Stream settings: {}", settings);
  auto running = run_output_action(ctx, action, kTexts, kStreamActions);
  co_return co_await std::move(running);
}

// Takes the same course as the stream node, with the recording table. A missing `action` becomes
// "" and so ends the same way as an empty one.
NodeTask ObsRecordingControlActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr OutputNodeTexts kTexts{.tag = "[ObsRecordingControlActionNode] ",
                                          .missing_line = "No action specified for recording control",
                                          .unknown = "Unknown recording action: ",
                                          .completed = "  Recording control action completed successfully"};
  const std::string action = data_string(ctx.node.data, "action").value_or("");
  const std::string output_path = data_string(ctx.node.data, "outputPath").value_or("");
  const std::string settings = data_string(ctx.node.data, "settings").value_or("");
  if (action.empty()) {
    log("{}Error: {}", kTexts.tag, kTexts.missing_line);
    co_return std::unexpected(std::string("No action specified"));
  }
  log("{}Executing recording action: {}", kTexts.tag, action);
  if (!output_path.empty()) log("  Output path: {}", output_path);
  if (!settings.empty()) log("  Settings: {}", settings);
  auto running = run_output_action(ctx, action, kTexts, kRecordingActions);
  co_return co_await std::move(running);
}

// Unlike the stream and recording nodes, this one has a default action and picks its operation by
// comparison rather than from a table. It does so only once the lock is held and a client is
// there, so without a client even an unknown action reports "OBS client not available".
NodeTask ObsVirtualCamControlActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr std::string_view kIndent = "  ";
  const std::string action = data_string(ctx.node.data, "action").value_or("toggle");
  log("[ObsVirtualCamControlActionNode] Virtual cam control action executed: {} (action: {})", ctx.node.get_label(),
      action);
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return obs_node::fail(kIndent, "OBS client not available");
  // Only the lower-case copy is compared; messages show the action as written. "START" runs
  // `start_virtual_cam` and is logged as "START".
  const std::string chosen = json::to_lower(action);
  // Each branch below either sets this or returns, so the call never sees the null.
  OutputOperation operation = nullptr;
  if (chosen == "toggle") {
    log_line("  Toggling OBS virtual camera...");
    operation = &OBSWebSocketClient::toggle_virtual_cam;
  } else if (chosen == "start") {
    log_line("  Starting OBS virtual camera...");
    operation = &OBSWebSocketClient::start_virtual_cam;
  } else if (chosen == "stop") {
    log_line("  Stopping OBS virtual camera...");
    operation = &OBSWebSocketClient::stop_virtual_cam;
  } else {
    co_return obs_node::fail(kIndent, "Unknown virtual camera action: " + action);
  }
  auto running = (std::as_const(*holder.value()).*operation)();
  auto result = co_await std::move(running);
  if (!result) {
    co_return obs_node::fail(
        kIndent, fmt::format("Failed to execute virtual camera action '{}': {}", action, result.error().display()));
  }
  log("  Successfully executed virtual camera action: {}", action);
  co_return obs_node::done(ctx);
}

}  // namespace lumisk
