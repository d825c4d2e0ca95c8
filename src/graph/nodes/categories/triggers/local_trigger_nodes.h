// The trigger node types of local sources: the VTube Studio events the page
// relays (hotkey, model loaded, tracking status), a watched VTube Studio
// parameter value, a global keyboard shortcut and the focused application.
// The engine matches each event against the nodes' data (the two decisions
// below are its tests) and runs the nodes that match; a run announces the
// node and lets the graph go on. None of them writes into its data.
#pragma once

#include <string>
#include <string_view>

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// "vts-hotkey-trigger": "vtsHotkeyId" names the VTube Studio hotkey.
class HotkeyTriggerNode : public TriggerNodeExecutor<HotkeyTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "vts-model-loaded-trigger": "targetModelId" (empty or absent: any model).
class ModelLoadedTriggerNode : public TriggerNodeExecutor<ModelLoadedTriggerNode> {
 public:
  // A load of the target model (any model without one); an unload never.
  static bool should_trigger(const NodeContext& ctx, bool model_loaded, std::string_view model_id);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "vts-face-tracking-trigger": "trackingType" (default "face") and
// "triggerOn" (default "both").
class FaceTrackingTriggerNode : public TriggerNodeExecutor<FaceTrackingTriggerNode> {
 public:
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

// "windows-focus-trigger": "targetApplication" with "triggerMode".
class WindowsFocusTriggerNode : public TriggerNodeExecutor<WindowsFocusTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
