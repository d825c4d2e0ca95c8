/*
 * Asks the frontend to move, turn or resize the model relative to its present state, through a
 * "vts_request" event. Absent numbers count as 0, and 0 means no change to that value.
 */
#include <algorithm>

#include "graph/nodes/categories/actions/vts_action_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask ModelPositionActionNode::execute_action(const NodeContext& ctx) const {
  const Json& data = ctx.node.data;
  const double x = data_number(data, "positionX").value_or(0.0);
  const double y = data_number(data, "positionY").value_or(0.0);
  const double rotation = data_number(data, "rotation").value_or(0.0);
  const double size = data_number(data, "size").value_or(0.0);
  // max then min: a NaN fade time ends up as the upper bound, never NaN.
  const double fade = std::min(std::max(data_number(data, "fadeTime").value_or(0.0), 0.0), kMaxFadeSeconds);

  // The fade time does not count as a movement: a node with only `fadeTime` set logs this line and
  // sends nothing.
  if (x == 0.0 && y == 0.0 && rotation == 0.0 && size == 0.0) {
    log("[ModelPositionActionNode] No movement values specified: {}", ctx.node.get_label());
    co_return NodeExecutionResult::continue_to_all();
  }
  log("[ModelPositionActionNode] Moving model: X:{}, Y:{}, R:{}, S:{}, F:{}s", json::display_f64(x),
      json::display_f64(y), json::display_f64(rotation), json::display_f64(size), json::display_f64(fade));

  Json move = Json::object();
  move["timeInSeconds"] = json::write_f64(fade);
  move["valuesAreRelativeToModel"] = true;
  // Zero offsets are left out of the request. With positionX 0.1, fadeTime -1 and the rest absent,
  // it holds timeInSeconds 0, the relative flag and positionX 0.1.
  if (x != 0.0) move["positionX"] = json::write_f64(x);
  if (y != 0.0) move["positionY"] = json::write_f64(y);
  if (rotation != 0.0) move["rotation"] = json::write_f64(rotation);
  if (size != 0.0) move["size"] = json::write_f64(size);
  if (auto sent = ctx.app_handle.emit("vts_request", vts_request("trigger_vts_model_move", std::move(move))); !sent) {
    log("[ModelPositionActionNode] Failed to send VTS model move request: {}", sent.error());
    co_return std::unexpected(fmt::format("Failed to move VTS model: {}", sent.error()));
  }
  co_return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
