// The graph processor: the run-time heart of the graph engine. It owns the
// graphs the page pushes, the node registry, its own parameter monitor and
// the graph event queue, and one run task that handles the queued events one
// at a time, in arrival order.
//
// `GraphProcessor` is a handle: copying is cheap and every copy shares the
// same graph, queue, running state, registry and monitor. The application
// keeps the current processor in the shared state
// Shared<std::optional<GraphProcessor>>; other subsystems copy it out of
// there (or post while holding it) to reach the queue:
//
//   auto slot = app.state<Shared<std::optional<GraphProcessor>>>();
//   if (auto p = slot->lock(); p->has_value())
//     if (auto sent = (*p)->post(ObsSceneChanged{name, uuid}); !sent) ... // "channel closed"
//
// Posting never blocks and is safe from any thread (command bodies, plain OS
// threads, running nodes). It fails only after the run task has ended (the
// processor was stopped), with "channel closed".
//
// Threads: `post`, `stop`, the store and monitoring operations run on the
// caller's thread and hold the graph lock only for short scans and copies,
// never across a suspension point or an emit. `run` and the execution
// operations are coroutines on the async runtime.
//
// Lock order: the current-processor slot, then the processor's run state
// (in `stop`, and around the start of the parameter monitor in
// `update_parameter_monitoring`), then its parameter monitor slot, then the
// focused-window monitor slot; the graph lock and the registry lock are never
// held together, and the graph lock is released before the monitors' locks
// are taken.
//
// Bounds: a chain of executions stops after kMaxPropagationHops hops, and all
// the runs that the nodes of one root event cause share one RunBudget
// (run_budget.h) of RunBudget::kMaxRuns runs; the event's own nodes all run. Once `stop` has run, nothing the processor
// started runs or hands on any more.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/executor/graph_event.h"
#include "graph/executor/graph_event_queue.h"
#include "graph/executor/run_budget.h"
#include "graph/nodes/base/graph_node_executor.h"
#include "graph/nodes/base/trigger_kind.h"
#include "graph/nodes/node_registry.h"
#include "graph/parameter_monitor/parameter_monitor.h"
#include "graph/types/graph_types.h"
#include "runtime/app_handle.h"
#include "runtime/guarded.h"

namespace lumisk {

class GraphProcessor {
 public:
  // Chains of executions (edges followed, nodes posted by a running node)
  // stop after this many hops, so a cycle cannot run without end.
  static constexpr std::uint32_t kMaxPropagationHops = 64;

  // A new processor (empty graph, filled registry, stopped own monitor) and
  // the receiving end of its queue. Starts nothing; events posted before
  // `run` wait in the queue.
  static std::pair<GraphProcessor, GraphEventReceiver> create(AppHandle app);

  // ---- Posting (any thread; never blocks) ----
  std::expected<void, std::string> post(GraphEvent event) const;
  // Posts TwitchChat; "Failed to send Twitch chat event: {}" on failure.
  std::expected<void, std::string> trigger_twitch_chat(std::string message_id, std::string user_name,
                                                       std::string user_login, std::string user_id, std::string message,
                                                       std::string message_type, bool is_broadcaster, bool is_moderator,
                                                       bool is_subscriber, bool is_vip, bool is_artist, bool is_command,
                                                       std::uint32_t bits, bool is_reply) const;
  // Posts VtsParameterValueChanged; "Failed to send VTS parameter value
  // changed event: {}" on failure.
  std::expected<void, std::string> trigger_vts_parameter_value_changed(std::string parameter_name, double old_value,
                                                                       double new_value) const;

  // ---- Lifecycle ----
  // The run loop; started once, as a detached task, with the receiver from
  // `create`. Returns after `stop`, releasing the queue.
  boost::asio::awaitable<void> run(GraphEventReceiver receiver) const;
  // Clears the running flag, stops the monitors, fires the stop signal and
  // wakes the run task so that it ends. From then on no execution starts, no
  // running node hands on, and pending delays end without posting.
  void stop() const;
  bool is_running() const;
  // True once `stop` has run (unlike `is_running`, false before `run` starts).
  bool is_stopped() const;

  // ---- Execution ----
  // `budget` is the root event's run budget. For execute_node_in_instance
  // and spawn_execution this run has already been taken from it; null makes
  // the run a root, which takes the first run of a budget of its own. The
  // two hand-on operations take one run per target they start (null: a
  // fresh budget) and stop, with the budget's line, once it is spent.

  // Runs one node and acts on its outcome; never fails (all is logged).
  boost::asio::awaitable<void> execute_node_in_instance(std::string instance_id, std::string node_id,
                                                        std::uint32_t hops = 0,
                                                        std::shared_ptr<RunBudget> budget = nullptr) const;
  // Emits "graph_edge_triggered" for every outgoing edge and starts each
  // target in a task of its own.
  void propagate_to_connected_nodes_in_instance(const std::string& instance_id, const std::string& source_node_id,
                                                std::uint32_t hops = 0,
                                                std::shared_ptr<RunBudget> budget = nullptr) const;
  // Reports the first edge source -> target (if any) and starts the target.
  void execute_single_connected_node(const std::string& instance_id, const std::string& source_node_id,
                                     const std::string& target_node_id, std::uint32_t hops = 0,
                                     std::shared_ptr<RunBudget> budget = nullptr) const;
  // Starts execute_node_in_instance in a detached task on a copy.
  void spawn_execution(std::string instance_id, std::string node_id, std::uint32_t hops,
                       std::shared_ptr<RunBudget> budget) const;

  // ---- The two handler patterns for trigger kinds (trigger_kind.h) ----
  // One call handles one root event: its matched nodes and all they cause
  // share one run budget. Each kind's `on_event` reaches them through the
  // TriggerRun that the run task lends it.
  boost::asio::awaitable<void> handle_sequential(const SequentialTrigger& trigger) const;
  void handle_per_node(const PerNodeTrigger& trigger) const;

  // ---- Graph store (synchronous; callers hold the processor slot) ----
  void update_multi_graph(MultiInstanceGraph multi_graph) const;
  std::expected<void, std::string> update_single_instance(GraphInstance instance) const;
  std::expected<void, std::string> update_instance_nodes_with_state(std::string instance_id,
                                                                    std::vector<GraphNode> nodes,
                                                                    std::optional<bool> is_active) const;
  std::expected<void, std::string> update_instance_edges(std::string instance_id, std::vector<GraphEdge> edges) const;
  std::expected<void, std::string> update_instance_activation(std::string instance_id, bool is_active) const;
  void refresh_node_registry() const;
  boost::asio::awaitable<void> cleanup_deleted_nodes(std::string instance_id, std::vector<GraphNode> old_nodes,
                                                     std::vector<GraphNode> new_nodes) const;
  MultiInstanceGraph graph_snapshot() const;

  // ---- Monitors kept in step with the graph ----
  void update_windows_focus_monitoring() const;
  bool has_active_vts_parameter_trigger_nodes() const;
  std::set<std::string> collect_active_parameter_names() const;
  boost::asio::awaitable<void> update_parameter_monitoring() const;
  // Starts update_parameter_monitoring in a detached task on a copy.
  void spawn_parameter_monitoring_update() const;

  // ---- Shared parts ----
  // The live graph. A change to the instance list, a node list, a node's
  // id or type, or a trigger's hotkey or parameter id goes through the store
  // operations above, which keep the graph index in step.
  const Shared<MultiInstanceGraph>& graph() const;
  const AppHandle& app_handle() const;
  const Shared<NodeRegistry>& node_registry() const;
  const Shared<std::optional<ParameterMonitor>>& parameter_monitor() const;

  // True when both handles share one processor.
  bool same_as(const GraphProcessor& other) const { return m_core == other.m_core; }
  // A weak reference, to tell when the last copy of a processor is gone.
  std::weak_ptr<const void> watch() const { return m_core; }

 private:
  struct Core;
  explicit GraphProcessor(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

  boost::asio::awaitable<void> dispatch(GraphEvent event) const;
  boost::asio::awaitable<void> handle_trigger_event(GraphEvent event) const;
  std::shared_ptr<const TriggerFn> make_trigger_fn(std::uint32_t hops, std::shared_ptr<RunBudget> budget) const;

  std::shared_ptr<Core> m_core;
};

// The graph engine's spawn: a detached task on the runtime whose exception,
// if any, is logged instead of ending the worker.
void spawn_graph_task(const AppHandle& app, boost::asio::awaitable<void> task, std::string_view what);

}  // namespace lumisk
