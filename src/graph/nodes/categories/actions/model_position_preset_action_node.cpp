/*
 * Requests a model position preset through `run_id_action`; this node supplies only the keys and
 * message texts.
 */
#include "graph/nodes/categories/actions/id_action_node.h"
#include "graph/nodes/categories/actions/vts_action_nodes.h"

namespace lumisk {

NodeTask ModelPositionPresetActionNode::execute_action(const NodeContext& ctx) const {
  // A node with `presetId` "p1" and no `presetDisplay` is logged as "Unknown Preset" and sends
  // "p1" under "preset_id".
  static constexpr IdActionTexts kTexts{
      .id_key = "presetId",
      .display_key = "presetDisplay",
      .default_display = "Unknown Preset",
      .request_type = "trigger_vts_model_position_preset",
      .request_key = "preset_id",
      .missing_id_line = "[ModelPositionPresetActionNode] Model position preset action node has no preset ID set: {}",
      .executing_line = "[ModelPositionPresetActionNode] Applying position preset: {}",
      .emit_failed_line = "[ModelPositionPresetActionNode] Failed to send VTS model position preset request: {}",
      .error_text = "Failed to apply VTS model position preset: {}",
  };
  co_return run_id_action(ctx, kTexts);
}

}  // namespace lumisk
