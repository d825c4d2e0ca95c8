// The VTube Studio action nodes. The back end has no VTube Studio connection:
// each node builds one action request and emits it as "vts_request"
// {"type", "data"} for the page's VTube Studio client to perform. Every
// successful run yields Continue; none reads the graph or starts nodes.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// "vts-hotkey-action": "trigger_vts_hotkey" {hotkey_id}.
class HotkeyActionNode : public ActionNodeExecutor<HotkeyActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "vts-model-select": "trigger_vts_model_change" {model_id}.
class ModelSelectActionNode : public ActionNodeExecutor<ModelSelectActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "vts-model-position-preset": "trigger_vts_model_position_preset" {preset_id}.
class ModelPositionPresetActionNode : public ActionNodeExecutor<ModelPositionPresetActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "vts-model-position": "trigger_vts_model_move" {timeInSeconds,
// valuesAreRelativeToModel, and each non-zero of positionX, positionY,
// rotation, size}, in that order.
class ModelPositionActionNode : public ActionNodeExecutor<ModelPositionActionNode> {
 public:
  static constexpr double kMaxFadeSeconds = 2.0;
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "vts-effects-preset": "trigger_vts_effects_preset" {preset_id}; a missing
// or blank id is an error.
class EffectsPresetActionNode : public ActionNodeExecutor<EffectsPresetActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// The "vts_request" payload, written as built: "type" then "data".
Json vts_request(std::string_view type, Json data);

}  // namespace lumisk
