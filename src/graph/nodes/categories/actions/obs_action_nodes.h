// The OBS action nodes. Each reads its settings from the node data, checks
// the required ones before anything else, then holds the read side of
// `OBS_CLIENT` for the rest of the run (across every request and the node
// event) and drives OBS through the client's operations. They never connect.
// A successful run emits "graph_node_triggered" itself and yields Continue
// (the engine then announces the node once more); every failure is the run's
// error text, printed first.
#pragma once

#include <string_view>

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// "obs-scene-switch-action": SetCurrentProgramScene by `sceneName`.
class ObsSceneSwitchActionNode : public ActionNodeExecutor<ObsSceneSwitchActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-stream-control-action": `action` "Start" or "Stop".
class ObsStreamControlActionNode : public ActionNodeExecutor<ObsStreamControlActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-recording-control-action": "Start", "Stop", "Pause", "Resume",
// "Toggle Start/Stop" or "Toggle Pause/Resume".
class ObsRecordingControlActionNode : public ActionNodeExecutor<ObsRecordingControlActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-virtual-cam-control-action": "toggle" (default), "start" or "stop" in
// any letter case.
class ObsVirtualCamControlActionNode : public ActionNodeExecutor<ObsVirtualCamControlActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-audio-control-action": `inputName`, `action` "Mute" (default),
// "Unmute" or "Toggle".
class ObsAudioControlActionNode : public ActionNodeExecutor<ObsAudioControlActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-source-visibility-action": `sourceName` in `sceneName`, `action`
// "Show" (default), "Hide" or "Toggle".
class ObsSourceVisibilityActionNode : public ActionNodeExecutor<ObsSourceVisibilityActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "obs-screenshot-capture-action": `sourceName` ("__any__", the default, is
// the current program scene) into `saveDirectory` or the default folder.
class ObsScreenshotCaptureActionNode : public ActionNodeExecutor<ObsScreenshotCaptureActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
  // Audio capture kinds are not; known picture kinds are; any other kind is
  // taken for one, after saying so.
  static bool is_video_source(std::string_view kind);
};

namespace obs_node {

// Prints `prefix` and `text` and ends the run with `text`.
NodeResult fail(std::string_view prefix, std::string text);
// Emits the node event: Continue, or the emit's error text.
NodeResult done(const NodeContext& ctx);

}  // namespace obs_node

}  // namespace lumisk
