/*
 * Asks the frontend to apply an effects preset by emitting a "vts_request" event with the preset's
 * ID. Unlike the nodes that go through `run_id_action`, it fails the run when the ID is missing.
 */
#include "graph/nodes/categories/actions/vts_action_nodes.h"
#include "graph/types/blank_text.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask EffectsPresetActionNode::execute_action(const NodeContext& ctx) const {
  auto id = data_string(ctx.node.data, "presetId");
  if (!id) {
    std::string error = fmt::format("Effects preset node '{}' has no preset ID configured", ctx.node.get_label());
    log("[EffectsPresetActionNode] {}", error);
    co_return std::unexpected(std::move(error));
  }
  const std::string display = data_string(ctx.node.data, "presetDisplay").value_or("Unknown Effects Preset");
  log("[EffectsPresetActionNode] Executing VTS effects preset node: {} (ID: {})", display, *id);
  // A present but blank ID gets past the check above, so it is caught here, after the executing
  // line is logged and before anything is emitted.
  if (is_blank_text(*id)) co_return std::unexpected(std::string("Effects preset ID is empty"));

  Json data = Json::object();
  data["preset_id"] = *id;
  log("[EffectsPresetActionNode] Sending effects preset request to frontend for: {}", display);
  // Success means that the emit worked, not that the preset was applied.
  if (auto sent = ctx.app_handle.emit("vts_request", vts_request("trigger_vts_effects_preset", std::move(data)));
      !sent) {
    std::string error = fmt::format("Failed to send VTS effects preset request for '{}': {}", display, sent.error());
    log("[EffectsPresetActionNode] {}", error);
    co_return std::unexpected(std::move(error));
  }
  log("[EffectsPresetActionNode] Successfully sent effects preset request for: {}", display);
  co_return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
