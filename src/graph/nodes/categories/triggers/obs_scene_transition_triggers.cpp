/*
 * Handles the start and the end of OBS scene transitions, which share their fields and differ in
 * wording and event name. Both handlers have one helper build the trigger description from the
 * event's name and UUID, then await the shared sequential handling. The description refers to the
 * event's strings instead of copying them, so the event has to live until that handling is done.
 */
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::stamp;

// The matching of the two transition kinds, which differ only in their words.
SequentialTrigger transition_trigger(std::string_view words, std::string_view node_type, std::string_view event_name,
                                     const std::string& name, const std::string& uuid) {
  // The same words go into the handling line and the phrases for the other log lines, so one
  // argument sets the wording throughout.
  const ObsWords w{words};
  return SequentialTrigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS {} event: {}", words, name),
      .node_type = node_type,
      .log_found = w.found(),
      .update =
          [&name, &uuid](GraphNode& node) {
            // Name and UUID are captured by reference: the caller's strings must outlive the
            // returned trigger, and a temporary must not be passed.
            node.set_field("transitionName", name);
            node.set_field("transitionUuid", uuid);
            stamp(node);
          },
      .event_name = event_name,
      .payload =
          [&name, &uuid] {
            return Json{{"transitionName", name}, {"transitionUuid", uuid}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
}

}  // namespace

boost::asio::awaitable<void> ObsSceneTransitionStartedTrigger::on_event(ObsSceneTransitionStarted e,
                                                                        const TriggerRun& run) {
  const SequentialTrigger trigger =
      transition_trigger("scene transition started", run.node_type(), "graph_obs_scene_transition_started_triggered",
                         e.transition_name, e.transition_uuid);
  // The event sits in this coroutine's frame, so the references inside the trigger hold until the
  // await returns.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

boost::asio::awaitable<void> ObsSceneTransitionEndedTrigger::on_event(ObsSceneTransitionEnded e,
                                                                      const TriggerRun& run) {
  const SequentialTrigger trigger =
      transition_trigger("scene transition ended", run.node_type(), "graph_obs_scene_transition_ended_triggered",
                         e.transition_name, e.transition_uuid);
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
