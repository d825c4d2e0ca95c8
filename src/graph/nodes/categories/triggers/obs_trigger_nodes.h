// The OBS trigger node types. Each one's `on_event` writes the event's values
// into the nodes it matches before their run; each node reads them back with
// the user's settings from the same data, logs its decision and yields
// Continue or Stop. Which of them announce themselves, and when, differs per
// type. They never write into their data during a run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "graph/nodes/base/graph_node_executor.h"
#include "graph/nodes/base/trigger_kind.h"

namespace lumisk {

// "targetSceneName" (empty: any) with "triggerMode" "scene-entered"
// (default), "scene-exited" or "both"; announces itself only when it passes.
class ObsSceneChangedTriggerNode : public TriggerNodeExecutor<ObsSceneChangedTriggerNode> {
 public:
  using Event = ObsSceneChanged;
  static boost::asio::awaitable<void> on_event(ObsSceneChanged event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetInputName" and "triggerOn" "Toggle" (default), "Muted", "Unmuted";
// reached by the input mute changes; announces itself whatever it decides.
class ObsAudioStateTriggerNode : public TriggerNodeExecutor<ObsAudioStateTriggerNode> {
 public:
  using Event = ObsInputMuteState;
  static boost::asio::awaitable<void> on_event(ObsInputMuteState event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetStreamState"; announces itself whatever it decides.
class ObsStreamStateTriggerNode : public TriggerNodeExecutor<ObsStreamStateTriggerNode> {
 public:
  using Event = ObsStreamStatus;
  static boost::asio::awaitable<void> on_event(ObsStreamStatus event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetRecordingState": Start, Stop, Pause, Resume, the two toggles, or
// any exact state; announces itself only when it passes.
class ObsRecordingStateTriggerNode : public TriggerNodeExecutor<ObsRecordingStateTriggerNode> {
 public:
  using Event = ObsRecordingState;
  static boost::asio::awaitable<void> on_event(ObsRecordingState event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetSourceName", "targetSceneName", "triggerOn" "Any"/"Show"/"Hide": the
// same rules pick the nodes an event reaches and decide the run; announces
// itself always.
class ObsSourceVisibilityTriggerNode : public TriggerNodeExecutor<ObsSourceVisibilityTriggerNode> {
 public:
  using Event = ObsSourceVisibility;
  static boost::asio::awaitable<void> on_event(ObsSourceVisibility event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "targetVirtualCamState" "toggle" (default), "start", "stop", in any letter
// case; never announces itself and never fails.
class ObsVirtualCamStateTriggerNode : public TriggerNodeExecutor<ObsVirtualCamStateTriggerNode> {
 public:
  using Event = ObsVirtualCamState;
  static boost::asio::awaitable<void> on_event(ObsVirtualCamState event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class ObsScreenshotSavedTriggerNode : public TriggerNodeExecutor<ObsScreenshotSavedTriggerNode> {
 public:
  using Event = ObsScreenshotSaved;
  static boost::asio::awaitable<void> on_event(ObsScreenshotSaved event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// The OBS kinds whose node types have no executor: their nodes run through
// the engine's fallback for such types.
struct ObsSceneTransitionStartedTrigger {
  using Event = ObsSceneTransitionStarted;
  static boost::asio::awaitable<void> on_event(ObsSceneTransitionStarted event, const TriggerRun& run);
};
struct ObsSceneTransitionEndedTrigger {
  using Event = ObsSceneTransitionEnded;
  static boost::asio::awaitable<void> on_event(ObsSceneTransitionEnded event, const TriggerRun& run);
};
struct ObsFilterEnableStateTrigger {
  using Event = ObsFilterEnableState;
  static boost::asio::awaitable<void> on_event(ObsFilterEnableState event, const TriggerRun& run);
};
struct ObsMediaInputActionTrigger {
  using Event = ObsMediaInputAction;
  static boost::asio::awaitable<void> on_event(ObsMediaInputAction event, const TriggerRun& run);
};
struct ObsInputVolumeChangedTrigger {
  using Event = ObsInputVolumeChanged;
  static boost::asio::awaitable<void> on_event(ObsInputVolumeChanged event, const TriggerRun& run);
};

}  // namespace lumisk
