// The trigger node types of local sources: the VTube Studio events the page
// relays (hotkey, model loaded, tracking status), a watched VTube Studio
// parameter value, a global keyboard shortcut and the focused application.
// Each one's `on_event` matches its event against the nodes' data (the two
// decisions below are its tests) and runs the nodes that match; a run
// announces the node and lets the graph go on. No run writes into its data.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "graph/nodes/base/graph_node_executor.h"
#include "graph/nodes/base/trigger_kind.h"

namespace lumisk {

// "vts-hotkey-trigger": "vtsHotkeyId" names the VTube Studio hotkey.
class HotkeyTriggerNode : public TriggerNodeExecutor<HotkeyTriggerNode> {
 public:
  using Event = VtsHotkeyTriggered;
  static void on_event(const VtsHotkeyTriggered& event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "vts-model-loaded-trigger": "targetModelId" (empty or absent: any model).
class ModelLoadedTriggerNode : public TriggerNodeExecutor<ModelLoadedTriggerNode> {
 public:
  using Event = VtsModelLoaded;
  static void on_event(const VtsModelLoaded& event, const TriggerRun& run);
  // A load of the target model (any model without one); an unload never.
  static bool should_trigger(const NodeContext& ctx, bool model_loaded, std::string_view model_id);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "vts-face-tracking-trigger": "trackingType" (default "face") and
// "triggerOn" (default "both").
class FaceTrackingTriggerNode : public TriggerNodeExecutor<FaceTrackingTriggerNode> {
 public:
  using Event = VtsFaceTrackingChanged;
  static void on_event(const VtsFaceTrackingChanged& event, const TriggerRun& run);
  struct Settings {
    std::string tracking_type;
    std::string trigger_on;
  };
  static Settings settings(const GraphNode& node);
  // Whether a node with these settings fires for the tracking status now.
  static bool fires(const Settings& settings, bool face_found, bool left_hand_found, bool right_hand_found);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "vts-parameter-trigger": "parameterId", the operator ("condition", else
// the named "triggerCondition"), "triggerMode" and "thresholdValue" (0.5).
class VTSParameterTriggerNode : public TriggerNodeExecutor<VTSParameterTriggerNode> {
 public:
  using Event = VtsParameterValueChanged;
  static void on_event(const VtsParameterValueChanged& event, const TriggerRun& run);
  static bool should_trigger(const NodeContext& ctx, std::string_view parameter_name, double old_value,
                             double new_value);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "keyboard-trigger": the page registers its "shortcutKey" with the graph
// keyboard manager; a deleted node asks the page to unregister it.
class KeyboardTriggerNode : public TriggerNodeExecutor<KeyboardTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
  NodeTask cleanup(const NodeContext& ctx) const override;
};

// "windows-focus-trigger": "targetApplication" with "triggerMode"; its event
// writes "currentApplication" and "lastFocusChange" before the run.
class WindowsFocusTriggerNode : public TriggerNodeExecutor<WindowsFocusTriggerNode> {
 public:
  using Event = WindowsFocusChanged;
  static boost::asio::awaitable<void> on_event(WindowsFocusChanged event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
