/*
 * Sends one id from a node's data to the frontend as a "vts_request" event, with the keys, texts
 * and request type supplied by the calling node. A missing id is logged and the graph goes on; a
 * failed emit ends the run with an error.
 */
#include "graph/nodes/categories/actions/id_action_node.h"

#include "graph/nodes/categories/actions/vts_action_nodes.h"
#include "runtime/log.h"

namespace lumisk {

NodeResult run_id_action(const NodeContext& ctx, const IdActionTexts& texts) {
  auto id = data_string(ctx.node.data, texts.id_key);
  if (!id) {
    log_line(fmt::format(fmt::runtime(texts.missing_id_line), ctx.node.get_label()));
    return NodeExecutionResult::continue_to_all();
  }
  const std::string display =
      data_string(ctx.node.data, texts.display_key).value_or(std::string(texts.default_display));
  log_line(fmt::format(fmt::runtime(texts.executing_line), display));
  Json data = Json::object();
  // The id is moved into the request, so nothing after this line may read it; the failure texts
  // use the emit error alone.
  data[std::string(texts.request_key)] = std::move(*id);
  if (auto sent = ctx.app_handle.emit("vts_request", vts_request(texts.request_type, std::move(data))); !sent) {
    log_line(fmt::format(fmt::runtime(texts.emit_failed_line), sent.error()));
    return std::unexpected(fmt::format(fmt::runtime(texts.error_text), sent.error()));
  }
  return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
