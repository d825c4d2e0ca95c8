// The seven OBS trigger node types. The engine has written the event's values
// into the node's data before the run; each node reads them back with the
// user's settings from the same data, logs its decision and yields Continue
// or Stop. Which of them announce themselves, and when, differs per type.
// They never write into their data.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// "targetSceneName" (empty: any) with "triggerMode" "scene-entered"
// (default), "scene-exited" or "both"; announces itself only when it passes.
class ObsSceneChangedTriggerNode : public TriggerNodeExecutor<ObsSceneChangedTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetInputName" and "triggerOn" "Toggle" (default), "Muted", "Unmuted";
// announces itself whatever it decides.
class ObsAudioStateTriggerNode : public TriggerNodeExecutor<ObsAudioStateTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetStreamState"; announces itself whatever it decides.
class ObsStreamStateTriggerNode : public TriggerNodeExecutor<ObsStreamStateTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetRecordingState": Start, Stop, Pause, Resume, the two toggles, or
// any exact state; announces itself only when it passes.
class ObsRecordingStateTriggerNode : public TriggerNodeExecutor<ObsRecordingStateTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetSourceName", "targetSceneName", "triggerOn" "Any"/"Show"/"Hide" (the
// engine applies the same rules before the run); announces itself always.
class ObsSourceVisibilityTriggerNode : public TriggerNodeExecutor<ObsSourceVisibilityTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetVirtualCamState" "toggle" (default), "start", "stop", in any letter
// case; never announces itself and never fails.
class ObsVirtualCamStateTriggerNode : public TriggerNodeExecutor<ObsVirtualCamStateTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class ObsScreenshotSavedTriggerNode : public TriggerNodeExecutor<ObsScreenshotSavedTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
