/*
 * Tells the nodes of this type that OBS saved a screenshot and lets the graph go on. The event
 * side writes the file path into the node and supplies the payload; the run reads the path back
 * for its log line. There is no filter on either side, so a run that announces its node without
 * error continues to all connected nodes.
 */
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::stamp;

}  // namespace

// The event is held by value because the lambdas use its path while the handling is awaited.
boost::asio::awaitable<void> ObsScreenshotSavedTriggerNode::on_event(ObsScreenshotSaved e, const TriggerRun& run) {
  const ObsWords w{"screenshot saved"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS screenshot saved event: {}", e.file_path),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("filePath", e.file_path);
            stamp(node);
            log("[GraphProcessor] Updated OBS screenshot saved node {} with file path: {}", node.id, e.file_path);
          },
      .event_name = "graph_obs_screenshot_saved_triggered",
      .payload =
          [&] {
            return Json{{"filePath", e.file_path}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

// The path and connection flag serve the log line alone: a missing path reads as empty and does
// not hold the trigger back.
NodeTask ObsScreenshotSavedTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[ObsScreenshotSavedTriggerNode] Screenshot saved trigger executed: {} (file: {}, connected: {})",
      ctx.node.get_label(), data_string(d, "filePath").value_or(""),
      json::debug_value(data_flag(d, "isConnected").value_or(false)));
  log("  Screenshot saved - triggering");
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
