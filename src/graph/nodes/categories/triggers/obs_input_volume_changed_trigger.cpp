/*
 * Carries an OBS input volume change to the nodes of this type through the shared sequential
 * handling. Node data and payload are built separately, because they treat a reading that is not a
 * finite number differently.
 */
#include <cmath>

#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::stamp;

}  // namespace

boost::asio::awaitable<void> ObsInputVolumeChangedTrigger::on_event(ObsInputVolumeChanged e, const TriggerRun& run) {
  const ObsWords w{"input volume changed"};
  // False for NaN and both infinities. For NaN the node stores 0, while the payload below is built
  // from the reading itself; a reading of 0.5 goes into both unchanged.
  const bool finite = std::isfinite(e.volume);
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS input volume changed event: {} = {}", e.input_name,
                                   json::display_f64(e.volume)),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("inputName", e.input_name);
            node.set_field("inputUuid", e.input_uuid);
            // Node data holds no null volume: a reading that is no number is 0.
            node.set_field("volume", json::write_f64(finite ? e.volume : 0.0));
            stamp(node);
          },
      .event_name = "graph_obs_input_volume_changed_triggered",
      .payload =
          [&] {
            return Json{
                {"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"volume", json::write_f64(e.volume)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  // The trigger and the event its lambdas refer to are locals of this coroutine, so the handling
  // must finish before it returns.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
