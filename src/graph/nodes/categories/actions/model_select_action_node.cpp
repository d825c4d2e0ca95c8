/*
 * Requests a model change through `run_id_action`, with the id read from `actionModelId`.
 */
#include "graph/nodes/categories/actions/id_action_node.h"
#include "graph/nodes/categories/actions/vts_action_nodes.h"

namespace lumisk {

NodeTask ModelSelectActionNode::execute_action(const NodeContext& ctx) const {
  // `actionModelDisplay` only names the model in the log; the request carries the id alone, under
  // "model_id".
  static constexpr IdActionTexts kTexts{
      .id_key = "actionModelId",
      .display_key = "actionModelDisplay",
      .default_display = "Unknown Model",
      .request_type = "trigger_vts_model_change",
      .request_key = "model_id",
      .missing_id_line = "[ModelSelectActionNode] Model select node has no model ID set: {}",
      .executing_line = "[ModelSelectActionNode] Switching to model: {}",
      .emit_failed_line = "[ModelSelectActionNode] Failed to send VTS model change request: {}",
      .error_text = "Failed to switch VTS model: {}",
  };
  co_return run_id_action(ctx, kTexts);
}

}  // namespace lumisk
