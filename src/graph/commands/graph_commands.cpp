/*
 * Runs the page's commands against one shared slot that holds a graph processor or nothing.
 * Activation fills the slot and starts the processor's event loop as a task of its own;
 * deactivation stops the processor and empties the slot. The trigger commands only post events for
 * that loop, so their null answer means "posted", not "done". The store commands read or change
 * the processor's graph while the slot is locked, and on an empty slot they answer an error
 * instead of making a processor. The table at the end ties each handler to its command name and to
 * the names of its arguments.
 */
#include "graph/commands/graph_commands.h"

#include "graph/executor/graph_processor.h"
#include "graph/executor/processor_slot.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

// The body of execute_graph, also run by activate_graph.
CommandResult ensure_processor(const AppHandle& app, const ProcessorState& state) {
  // The lock is held from this check to the emplace below, so of two calls at once only the first
  // makes a processor; the second finds the slot filled and answers null without starting another
  // loop.
  auto slot = state->lock();
  if (slot->has_value()) return ok_null();
  auto [processor, receiver] = GraphProcessor::create(app);
  // The lambda captures nothing and takes the processor and receiver as parameters. Parameters are
  // kept in the coroutine's frame until the loop ends, while captures would die with the temporary
  // lambda at the end of this statement.
  spawn_graph_task(
      app,
      [](GraphProcessor copy, GraphEventReceiver events) -> asio::awaitable<void> {
        auto loop = copy.run(std::move(events));
        co_await std::move(loop);
      }(processor, std::move(receiver)),
      "Graph run task");
  // The move comes last because the task above was given a copy of the same processor. If making
  // or spawning throws, the slot is still empty and a later call can try again.
  slot->emplace(std::move(processor));
  log("[GraphCommands] Graph processor initialized and started");
  return ok_null();
}

CommandTask execute_graph(AppHandle app, ProcessorState state) { co_return ensure_processor(app, state); }

CommandTask activate_graph(AppHandle app, ProcessorState state) {
  log("[GraphCommands] Activating graph processor");
  // Just a shortcut: the slot is released again before ensure_processor locks it. Should another
  // command fill it in between, ensure_processor sees that under its own lock and keeps the
  // existing processor.
  const bool empty = !state->with([](auto& slot) { return slot.has_value(); });
  if (empty) {
    if (auto made = ensure_processor(app, state); !made) co_return made;
  }
  // A failed emit ends the command with an error but does not undo the activation: the processor
  // stays in the slot with its loop spawned, and only the monitoring update below is skipped.
  if (auto sent = app.emit("graph_activated", Json(nullptr)); !sent) {
    co_return command_error(fmt::format("Failed to emit event: {}", sent.error()));
  }
  // The lambda returns a copy of the optional, so the update is spawned on that copy and not on
  // the slot's content. The slot is read afresh since a deactivation may have emptied it
  // meanwhile; then nothing is spawned.
  if (auto processor = state->with([](auto& slot) { return slot; })) processor->spawn_parameter_monitoring_update();
  log("[GraphCommands] Graph processor activated successfully");
  co_return ok_null();
}

CommandTask deactivate_graph(AppHandle app, ProcessorState state) {
  log("[GraphCommands] Deactivating graph processor");
  {
    // This block ends the lock before the event is emitted. The stop must precede the reset: the
    // run task holds its own copy of the processor, so emptying the slot alone would only drop
    // this one. With an empty slot there is nothing to stop, and the event still goes out.
    auto slot = state->lock();
    if (slot->has_value()) (*slot)->stop();
    slot->reset();
    log("[GraphCommands] Graph processor cleared from state");
  }
  // By now the slot is empty, so an error here means that the page was not told, not that the
  // graph still runs.
  if (auto sent = app.emit("graph_deactivated", Json(nullptr)); !sent) {
    co_return command_error(fmt::format("Failed to emit event: {}", sent.error()));
  }
  log("[GraphCommands] Graph processor deactivated successfully");
  co_return ok_null();
}

// True means that a processor is in the slot, even if none of its graph's instances is active. The
// answer may be out of date as soon as the lock is released.
CommandTask is_graph_active(ProcessorState state) {
  co_return Json(state->with([](auto& slot) { return slot.has_value(); }));
}

CommandTask trigger_graph_node(ProcessorState state, std::string node_id) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kProcessorNotInitialized));
  const GraphProcessor& processor = **slot;
  // Taken after the slot's lock, and both are held until the command returns, so the instances
  // stay put during the walk. Code that needs both locks must take them in this same order, or two
  // threads could block each other.
  auto graph = processor.graph()->lock();
  bool posted = false;
  for (const auto& instance : graph->instances) {
    // One event goes to each active instance that has the node. With the node in active A and B
    // and in inactive C, two events are posted; C is passed over.
    if (!instance.is_active || instance.find_node(node_id) == nullptr) continue;
    // The first failed post ends the command, but events already posted for earlier instances are
    // not taken back.
    if (auto sent = processor.post(ExecuteNode{instance.id, node_id, 0}); !sent) {
      co_return command_error(fmt::format("Failed to send trigger node event: {}", sent.error()));
    }
    posted = true;
  }
  // Also the answer when the node exists only in inactive instances.
  if (!posted) co_return command_error(fmt::format("Node '{}' not found in any active instance", node_id));
  co_return ok_null();
}

// Unlike trigger_graph_node, this does not look into the graph: an unknown id or an inactive
// instance is not reported here, and null says only that the event was posted.
CommandTask trigger_graph_node_in_instance(ProcessorState state, std::string instance_id, std::string node_id) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error(std::string(kProcessorNotInitialized));
  if (auto sent = (*slot)->post(ExecuteNode{std::move(instance_id), std::move(node_id), 0}); !sent) {
    co_return command_error(fmt::format("Failed to send trigger node event: {}", sent.error()));
  }
  co_return ok_null();
}

// ---- Trigger events the page relays ----

CommandResult post_event(const ProcessorState& state, GraphEvent event, std::string_view send_failure) {
  // Only a failure is passed on; whatever a successful post returns is dropped and the page gets
  // null.
  auto posted = post_to_current_processor(state, {}, std::move(event), send_failure);
  if (!posted) return command_error(std::move(posted.error()));
  return ok_null();
}

CommandTask trigger_vts_hotkey_in_graph(ProcessorState state, std::string hotkey_id) {
  co_return post_event(state, VtsHotkeyTriggered{std::move(hotkey_id)}, "Failed to send VTS hotkey event");
}

CommandTask trigger_vts_model_loaded_in_graph(ProcessorState state, bool model_loaded, std::string model_name,
                                              std::string model_id) {
  co_return post_event(state, VtsModelLoaded{model_loaded, std::move(model_name), std::move(model_id)},
                       "Failed to send VTS model loaded event");
}

CommandTask trigger_vts_tracking_status_changed_in_graph(ProcessorState state, bool face_found, bool left_hand_found,
                                                         bool right_hand_found) {
  co_return post_event(state, VtsFaceTrackingChanged{face_found, left_hand_found, right_hand_found},
                       "Failed to send VTS tracking status changed event");
}

// Either window may be absent, and an absent one is passed on in the event as an empty optional.
CommandTask trigger_windows_focus_changed_in_graph(ProcessorState state, std::optional<WindowInfo> previous_app,
                                                   std::optional<WindowInfo> current_app) {
  co_return post_event(state, WindowsFocusChanged{std::move(previous_app), std::move(current_app)},
                       "Failed to send Windows focus changed event");
}

// The store commands hold the processor slot for the whole operation, so
// they never overlap each other nor an activation or deactivation.
template <class F>
CommandResult with_processor(const ProcessorState& state, F&& operation) {
  // The guard outlives the call in the return statement. The operation must not keep the reference
  // it gets: once the lock is gone, a deactivation may destroy the processor behind it.
  auto slot = state->lock();
  if (!slot->has_value()) return command_error(std::string(kProcessorNotInitialized));
  return std::forward<F>(operation)(**slot);
}

// Capturing the parameter by reference is sound because with_processor runs the operation before
// it returns, while the coroutine's frame still holds the graph.
CommandTask update_multi_instance_graph(ProcessorState state, MultiInstanceGraph multi_graph) {
  co_return with_processor(state, [&](const GraphProcessor& p) {
    p.update_multi_graph(std::move(multi_graph));
    return ok_null();
  });
}

// Only the copy is made under the lock, so a large graph does not hold up other commands while it
// is turned into JSON. The copy is set whenever `found` holds a value, which makes the dereference
// at the end valid.
CommandTask get_multi_instance_graph(ProcessorState state) {
  std::optional<MultiInstanceGraph> copy;
  auto found = with_processor(state, [&](const GraphProcessor& p) {
    copy = p.graph_snapshot();
    return ok_null();
  });
  if (!found) co_return found;
  co_return copy->to_json();  // written after both locks are released
}

CommandTask update_single_instance(ProcessorState state, GraphInstance instance) {
  co_return with_processor(
      state, [&](const GraphProcessor& p) { return ok_null_or_error(p.update_single_instance(std::move(instance))); });
}

CommandTask update_instance_nodes(ProcessorState state, std::string instance_id, std::vector<GraphNode> nodes) {
  co_return with_processor(state, [&](const GraphProcessor& p) {
    // The command receives nodes only, so the state argument is left unset.
    return ok_null_or_error(p.update_instance_nodes_with_state(std::move(instance_id), std::move(nodes), std::nullopt));
  });
}

CommandTask update_instance_edges(ProcessorState state, std::string instance_id, std::vector<GraphEdge> edges) {
  co_return with_processor(state, [&](const GraphProcessor& p) {
    return ok_null_or_error(p.update_instance_edges(std::move(instance_id), std::move(edges)));
  });
}

CommandTask update_instance_activation(ProcessorState state, std::string instance_id, bool is_active) {
  co_return with_processor(state, [&](const GraphProcessor& p) {
    return ok_null_or_error(p.update_instance_activation(std::move(instance_id), is_active));
  });
}

}  // namespace

// The names in braces belong to the handler's parameters after the app handle and the state, in
// the order of declaration: "instanceId", "nodeId" fill instance_id, node_id. Swapping two names
// of one type still compiles but hands the values to the wrong parameters.
std::vector<CommandRow> graph_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("execute_graph", &execute_graph));
  rows.push_back(task_command("activate_graph", &activate_graph));
  rows.push_back(task_command("deactivate_graph", &deactivate_graph));
  rows.push_back(task_command("is_graph_active", &is_graph_active));
  rows.push_back(task_command("trigger_graph_node", &trigger_graph_node, {"nodeId"}));
  rows.push_back(
      task_command("trigger_graph_node_in_instance", &trigger_graph_node_in_instance, {"instanceId", "nodeId"}));
  rows.push_back(task_command("trigger_vts_hotkey_in_graph", &trigger_vts_hotkey_in_graph, {"hotkeyId"}));
  rows.push_back(task_command("trigger_vts_model_loaded_in_graph", &trigger_vts_model_loaded_in_graph,
                              {"modelLoaded", "modelName", "modelId"}));
  rows.push_back(task_command("trigger_vts_tracking_status_changed_in_graph",
                              &trigger_vts_tracking_status_changed_in_graph,
                              {"faceFound", "leftHandFound", "rightHandFound"}));
  rows.push_back(task_command("trigger_windows_focus_changed_in_graph", &trigger_windows_focus_changed_in_graph,
                              {"previousApp", "currentApp"}));
  rows.push_back(task_command("update_multi_instance_graph", &update_multi_instance_graph, {"multiGraph"}));
  rows.push_back(task_command("get_multi_instance_graph", &get_multi_instance_graph));
  rows.push_back(task_command("update_single_instance", &update_single_instance, {"instance"}));
  rows.push_back(task_command("update_instance_nodes", &update_instance_nodes, {"instanceId", "nodes"}));
  rows.push_back(task_command("update_instance_edges", &update_instance_edges, {"instanceId", "edges"}));
  rows.push_back(task_command("update_instance_activation", &update_instance_activation, {"instanceId", "isActive"}));
  return rows;
}

}  // namespace lumisk
