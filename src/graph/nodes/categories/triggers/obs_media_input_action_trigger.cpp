/*
 * Passes an OBS media action on an input to the nodes of this type, as field writes, a payload and
 * log lines for the shared sequential handling. The action text is forwarded as it came, without a
 * check against known actions.
 */
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::stamp;

}  // namespace

// The event is a by-value parameter so that it outlasts every suspension; the lambdas below refer
// to it until the awaited handling is done.
boost::asio::awaitable<void> ObsMediaInputActionTrigger::on_event(ObsMediaInputAction e, const TriggerRun& run) {
  const ObsWords w{"media input action"};
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling OBS media input action event: {} -> {}", e.input_name, e.action),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("inputName", e.input_name);
            node.set_field("inputUuid", e.input_uuid);
            node.set_field("action", e.action);
            stamp(node);
          },
      .event_name = "graph_obs_media_input_action_triggered",
      .payload =
          [&] {
            return Json{{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"action", e.action}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
