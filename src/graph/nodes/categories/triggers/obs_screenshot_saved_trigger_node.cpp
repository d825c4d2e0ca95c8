#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask ObsScreenshotSavedTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[ObsScreenshotSavedTriggerNode] Screenshot saved trigger executed: {} (file: {}, connected: {})",
      ctx.node.get_label(), data_string(d, "filePath").value_or(""),
      json::debug_value(data_flag(d, "isConnected").value_or(false)));
  log("  Screenshot saved - triggering");
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
