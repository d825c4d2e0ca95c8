/*
 * Triggers a VTube Studio hotkey by handing a table of keys and texts to `run_id_action`, which
 * does the work.
 */
#include "graph/nodes/categories/actions/id_action_node.h"
#include "graph/nodes/categories/actions/vts_action_nodes.h"

namespace lumisk {

NodeTask HotkeyActionNode::execute_action(const NodeContext& ctx) const {
  // The texts with "{}" are formatted at run time, so the compiler does not check them; a stray
  // second "{}" would throw when the line is logged.
  static constexpr IdActionTexts kTexts{
      .id_key = "actionHotkeyId",
      .display_key = "actionHotkeyDisplay",
      .default_display = "Unknown Hotkey",
      .request_type = "trigger_vts_hotkey",
      .request_key = "hotkey_id",
      .missing_id_line = "[HotkeyActionNode] Hotkey output node has no hotkey ID set: {}",
      .executing_line = "[HotkeyActionNode] Executing hotkey: {}",
      .emit_failed_line = "[HotkeyActionNode] Failed to send VTS hotkey trigger request: {}",
      .error_text = "Failed to trigger VTS hotkey: {}",
  };
  co_return run_id_action(ctx, kTexts);
}

}  // namespace lumisk
