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
#include "graph/nodes/node_registry.h"
#include "graph/parameter_monitor/parameter_monitor.h"
#include "graph/types/graph_types.h"
#include "runtime/app_handle.h"
#include "runtime/guarded.h"

namespace lumisk {

// A sequential trigger kind (Twitch, OBS, focused window): the matched nodes
// of active instances are updated, announced and run one after the other
// inside the run task, and the next event waits for them. A kind fills one
// of these and awaits GraphProcessor::handle_sequential with it.
struct SequentialTrigger {
  std::string handling_line;   // logged first
  std::string_view node_type;  // trigger type matched exactly
  // Called for every instance in scan order, inactive ones included, before
  // its nodes are looked at. Empty: none.
  std::function<void(const GraphInstance&)> log_instance;
  std::function<bool(const GraphNode&)> accepts;  // the kind's filter; empty: every node
  // A filter too costly for the graph lock (the chat matcher): called under
  // the lock with a node that `accepts` let through, it copies what the
  // decision needs and returns the decision, which the scan calls once the
  // lock is released, in scan order. Empty: none.
  std::function<std::function<bool()>(const GraphNode&)> accepts_unlocked;
  std::function<void(const std::string& node_id, const std::string& instance_id)> log_found;
  std::function<void(GraphNode&)> update;  // writes the event into the live node
  std::string_view event_name;  // e.g. "graph_obs_scene_changed_triggered"; empty: the kind announces nothing
  // The kind's own keys; "instanceId" and "nodeId" are added and the keys sorted.
  std::function<Json()> payload;
  // In place of `payload` where the keys differ per match: called with the
  // match's position in scan order (0 for the first match).
  std::function<Json(std::size_t match)> match_payload;
  std::function<void(const std::string& error)> log_emit_failed;
  std::function<void()> log_no_match;
};

// A VTube Studio trigger kind: each matched node runs in a task of its own
// and the handler returns without waiting for them.
struct PerNodeTrigger {
  std::string_view node_type;
  // When set, only the nodes whose data holds exactly the text `text_value`
  // under `text_key` are looked at, found through the graph index when it
  // indexes that key for the type (graph_index.h). `prefilter` still decides.
  std::string_view text_key;
  std::string_view text_value;
  std::function<bool(const GraphNode&)> prefilter;  // empty: every node of the type
  // Called once with the number of collected nodes and of the distinct
  // instances they belong to.
  std::function<void(std::size_t nodes, std::size_t instances)> log_collected;
  // Whether a collected node fires; empty: every collected node.
  std::function<bool(const std::string& instance_id, const GraphNode&)> fires;
};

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

  // ---- The two handler patterns for trigger kinds ----
  // One call handles one root event: its matched nodes and all they cause
  // share one run budget.
  boost::asio::awaitable<void> handle_sequential(const SequentialTrigger& trigger) const;
  void handle_per_node(const PerNodeTrigger& trigger) const;

  // ---- The sequential trigger kinds (twitch_triggers.cpp, obs_triggers.cpp) ----
  // Each runs handle_sequential with its kind's node type, filter, data
  // writes, announcement and log lines.
  boost::asio::awaitable<void> handle_twitch_follower_event(TwitchFollower event) const;
  boost::asio::awaitable<void> handle_twitch_subscribe_event(TwitchSubscribe event) const;
  boost::asio::awaitable<void> handle_twitch_gift_sub_event(TwitchGiftSub event) const;
  boost::asio::awaitable<void> handle_twitch_cheer_event(TwitchCheer event) const;
  boost::asio::awaitable<void> handle_twitch_raid_event(TwitchRaid event) const;
  boost::asio::awaitable<void> handle_twitch_chat_event(TwitchChat event) const;
  boost::asio::awaitable<void> handle_twitch_ban_event(TwitchBan event) const;
  boost::asio::awaitable<void> handle_twitch_stream_status_event(TwitchStreamStatus event) const;
  boost::asio::awaitable<void> handle_obs_stream_status_event(ObsStreamStatus event) const;
  boost::asio::awaitable<void> handle_obs_scene_changed_event(ObsSceneChanged event) const;
  boost::asio::awaitable<void> handle_obs_recording_state_event(ObsRecordingState event) const;
  boost::asio::awaitable<void> handle_obs_scene_transition_started_event(ObsSceneTransitionStarted event) const;
  boost::asio::awaitable<void> handle_obs_scene_transition_ended_event(ObsSceneTransitionEnded event) const;
  boost::asio::awaitable<void> handle_obs_virtual_cam_state_event(ObsVirtualCamState event) const;
  boost::asio::awaitable<void> handle_obs_screenshot_saved_event(ObsScreenshotSaved event) const;
  boost::asio::awaitable<void> handle_obs_source_visibility_event(ObsSourceVisibility event) const;
  boost::asio::awaitable<void> handle_obs_filter_enable_state_event(ObsFilterEnableState event) const;
  boost::asio::awaitable<void> handle_obs_media_input_action_event(ObsMediaInputAction event) const;
  boost::asio::awaitable<void> handle_obs_input_mute_state_event(ObsInputMuteState event) const;
  boost::asio::awaitable<void> handle_obs_input_volume_changed_event(ObsInputVolumeChanged event) const;

  // ---- The VTube Studio kinds (vts_triggers.cpp): handle_per_node, never suspending ----
  void handle_vts_hotkey_trigger(const std::string& hotkey_id) const;
  void handle_vts_model_loaded_event(bool model_loaded, const std::string& model_name,
                                     const std::string& model_id) const;
  void handle_vts_tracking_status_changed_event(bool face_found, bool left_hand_found, bool right_hand_found) const;
  void handle_vts_parameter_value_changed_event(const std::string& parameter_name, double old_value,
                                                double new_value) const;

  // ---- The focused-window kind (focus_triggers.cpp): handle_sequential ----
  boost::asio::awaitable<void> handle_windows_focus_changed_event(WindowsFocusChanged event) const;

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
