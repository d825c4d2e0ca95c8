/*
 * Turns the enabling or disabling of an OBS source filter into field writes, a payload and log
 * lines for the nodes of this type. The shared sequential handling does the work with them; no
 * accept rule is given, so node settings play no part in the matching here.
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

// The lambdas hold references to the event, which the coroutine frame owns; awaiting the handling
// keeps it alive while they are used.
boost::asio::awaitable<void> ObsFilterEnableStateTrigger::on_event(ObsFilterEnableState e, const TriggerRun& run) {
  const ObsWords w{"filter enable state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS filter enable state event: {} -> {} = {}",
                                   e.source_name, e.filter_name, json::debug_value(e.enabled)),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("sourceName", e.source_name);
            node.set_field("filterName", e.filter_name);
            node.set_field("enabled", e.enabled);
            stamp(node);
          },
      .event_name = "graph_obs_filter_enable_state_triggered",
      .payload =
          [&] {
            return Json{{"sourceName", e.source_name}, {"filterName", e.filter_name}, {"enabled", e.enabled}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
