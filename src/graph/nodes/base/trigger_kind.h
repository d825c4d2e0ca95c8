// What a trigger kind is: the `on_event` of a trigger node type, which turns
// one graph event into runs of the nodes it matches, and what the engine
// lends it for that (`TriggerRun`).
//
// A trigger node type answers one event kind. Beside its `execute_trigger`
// it declares that kind and its matching:
//
//   class TwitchRaidTriggerNode : public TriggerNodeExecutor<TwitchRaidTriggerNode> {
//    public:
//     using Event = TwitchRaid;
//     static boost::asio::awaitable<void> on_event(TwitchRaid event, const TriggerRun& run);
//     NodeTask execute_trigger(const NodeContext& ctx) const;
//   };
//
// and its row in the node registry (node_registry.cpp) binds it to its node
// type string. A kind that waits for its nodes one after the other returns
// an awaitable and awaits `run.sequential`; a kind that starts each node in
// a task of its own returns nothing and calls `run.per_node`, never
// suspending. A node type the registry holds no executor for still has a
// kind: a class with `Event` and `on_event` alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "graph/executor/graph_event.h"
#include "graph/nodes/base/graph_node_executor.h"
#include "graph/types/graph_types.h"
#include "json/json.h"

namespace lumisk {

// A sequential trigger kind (Twitch, OBS, focused window): the matched nodes
// of active instances are updated, announced and run one after the other
// inside the run task, and the next event waits for them.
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
  // under `text_key` are looked at (a value of another kind never matches),
  // found through the graph index when it indexes that key for the type.
  std::string_view text_key;
  std::string_view text_value;
  std::function<bool(const GraphNode&)> prefilter;  // empty: every node of the type
  // Called once with the number of collected nodes and of the distinct
  // instances they belong to.
  std::function<void(std::size_t nodes, std::size_t instances)> log_collected;
  // Whether a collected node fires; empty: every collected node.
  std::function<bool(const std::string& instance_id, const GraphNode&)> fires;
};

// The engine's side of one event's handling, lent to the kind's `on_event`
// for as long as that runs.
class TriggerRun {
 public:
  explicit TriggerRun(std::string_view node_type) : m_node_type(node_type) {}
  TriggerRun(const TriggerRun&) = delete;
  TriggerRun& operator=(const TriggerRun&) = delete;

  // The type string the kind's registry row names: the nodes it matches.
  std::string_view node_type() const { return m_node_type; }

  // The two ways of running the matched nodes. One call handles one root
  // event: its matched nodes and all they cause share one run budget.
  virtual boost::asio::awaitable<void> sequential(const SequentialTrigger& trigger) const = 0;
  virtual void per_node(const PerNodeTrigger& trigger) const = 0;

  // A context to read a collected node's data in a decision, outside any
  // run: no trigger function, no stop signal.
  virtual NodeContext decision_context(const std::string& instance_id, const GraphNode& node) const = 0;
  // Whether the processor's registry holds an executor for `node_type` now.
  virtual bool has_executor(std::string_view node_type) const = 0;

 protected:
  ~TriggerRun() = default;

 private:
  std::string_view m_node_type;
};

}  // namespace lumisk
