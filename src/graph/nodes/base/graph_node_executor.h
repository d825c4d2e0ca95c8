// What every node type shares: the executor interface, the context a running
// node receives and the outcome of a run.
//
// Executors are stateless and shared: one instance per type serves every
// node of that type, from many tasks at once. A node keeps what it must
// remember between runs in its data in the live graph.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/nodes/base/stop_signal.h"
#include "graph/types/graph_types.h"
#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/guarded.h"

namespace lumisk {

enum class NodeOutcome { Continue, Targets, Stop };

// The success value of a run: follow every outgoing edge, run only the
// listed nodes (in list order), or follow nothing.
class NodeExecutionResult {
 public:
  NodeExecutionResult() = default;  // Stop
  static NodeExecutionResult continue_to_all() { return NodeExecutionResult(NodeOutcome::Continue, {}); }
  static NodeExecutionResult targets(std::vector<std::string> node_ids) {
    return NodeExecutionResult(NodeOutcome::Targets, std::move(node_ids));
  }
  static NodeExecutionResult stop() { return NodeExecutionResult(NodeOutcome::Stop, {}); }

  NodeOutcome outcome() const { return m_outcome; }
  const std::vector<std::string>& target_ids() const { return m_targets; }

 private:
  NodeExecutionResult(NodeOutcome outcome, std::vector<std::string> targets)
      : m_outcome(outcome), m_targets(std::move(targets)) {}
  NodeOutcome m_outcome = NodeOutcome::Stop;
  std::vector<std::string> m_targets;
};

// A run's result: an outcome, or an error text that the engine logs (it then
// still follows every outgoing edge).
using NodeResult = std::expected<NodeExecutionResult, std::string>;
using NodeTask = boost::asio::awaitable<NodeResult>;

// Starts another node of the same graph through the event queue:
// (instance id, node id) -> success or "Failed to send trigger node event: …".
using TriggerFn = std::function<std::expected<void, std::string>(const std::string&, const std::string&)>;

// What a running node receives. Built by the engine for one run (with a
// trigger function) or one clean-up or fallback run (without).
struct NodeContext {
  GraphNode node;  // a copy taken when the run started
  std::string instance_id;
  AppHandle app_handle;
  Shared<MultiInstanceGraph> graph;             // the live graph, not a copy
  std::shared_ptr<const TriggerFn> trigger_fn;  // may be null
  // The processor's stop signal, for work that outlives the run (a delay's
  // wait); null where no processor runs the node.
  std::shared_ptr<StopSignal> stop_signal;

  // Emits "graph_node_triggered" {instanceId, nodeId, nodeLabel, nodeType};
  // on failure "Failed to emit node triggered event: {}".
  std::expected<void, std::string> emit_node_event() const;
  // Targets of this node's outgoing edges in edge order, duplicates kept;
  // empty when the instance is missing or inactive.
  std::vector<std::string> get_connected_targets() const;
  // Posts each connected target through the trigger function (no edge
  // events); failures are logged per target. Always succeeds.
  std::expected<void, std::string> trigger_connected_nodes() const;
};

class GraphNodeExecutor {
 public:
  virtual ~GraphNodeExecutor() = default;

  // `ctx` must outlive the returned task (the engine awaits it directly).
  virtual NodeTask execute(const NodeContext& ctx) const = 0;
  virtual bool should_log_execution() const { return true; }
  virtual bool should_emit_event() const { return true; }
  // Run for a node that an update of its instance's nodes removed.
  virtual NodeTask cleanup(const NodeContext& ctx) const;
};

// The three categories; a node type derives from one and supplies its
// category operation, which `execute` forwards to unchanged.
template <class Node>
class TriggerNodeExecutor : public GraphNodeExecutor {
 public:
  NodeTask execute(const NodeContext& ctx) const final { return static_cast<const Node&>(*this).execute_trigger(ctx); }
};

template <class Node>
class ActionNodeExecutor : public GraphNodeExecutor {
 public:
  NodeTask execute(const NodeContext& ctx) const final { return static_cast<const Node&>(*this).execute_action(ctx); }
};

template <class Node>
class FlowControlNodeExecutor : public GraphNodeExecutor {
 public:
  NodeTask execute(const NodeContext& ctx) const final {
    return static_cast<const Node&>(*this).execute_flow_control(ctx);
  }
};

// Lenient readers of node data: a value of another JSON kind counts as absent.
std::optional<std::string> data_string(const Json& data, std::string_view key);
std::optional<double> data_number(const Json& data, std::string_view key);
std::optional<std::uint64_t> data_whole_number(const Json& data, std::string_view key);
std::optional<bool> data_flag(const Json& data, std::string_view key);

}  // namespace lumisk
