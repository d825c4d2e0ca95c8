// Running one node and carrying the run on along the instance's edges.
#include <atomic>
#include <exception>
#include <tuple>

#include "graph/executor/graph_processor.h"
#include "graph/executor/graph_processor_core.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a text shorter than the suffix the subtraction would wrap
  // around.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether `data` holds exactly the text `value` under `key` (a value of
// another kind never matches).
bool holds_text(const Json& data, std::string_view key, std::string_view value) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

void log_bound(std::string_view node_id, std::string_view instance_id) {
  log("[GraphProcessor] Propagation stopped at node {} in instance {}: the chain reached {} hops", node_id, instance_id,
      GraphProcessor::kMaxPropagationHops);
}

// A failed emit is only logged; the callers start the target either way.
void emit_edge(const AppHandle& app, const std::string& edge_id, const std::string& instance_id,
               const std::string& source_id, const std::string& target_id) {
  Json payload = Json::object();
  payload["edgeId"] = edge_id;
  payload["instanceId"] = instance_id;
  payload["sourceNodeId"] = source_id;
  payload["targetNodeId"] = target_id;
  if (auto sent = app.emit("graph_edge_triggered", payload); !sent) {
    log("[GraphProcessor] Failed to emit edge triggered event: {}", sent.error());
  }
}

}  // namespace

std::shared_ptr<const TriggerFn> GraphProcessor::make_trigger_fn(std::uint32_t hops,
                                                                 std::shared_ptr<RunBudget> budget) const {
  // The node's posts are one hop further along its chain and take their run
  // from the same budget; past either bound they are dropped with one line.
  // A stopped processor's queue takes nothing more: its run task would
  // discard the event.
  auto reported = std::make_shared<std::atomic<bool>>(false);
  // The closure owns what it uses, including a copy of the processor, so it does not depend on
  // this object staying alive. The `reported` flag is shared and atomic, so copies of the closure
  // and calls from several threads still log the bound once.
  return std::make_shared<const TriggerFn>(
      [processor = *this, hops, budget = std::move(budget), reported](
          const std::string& instance_id, const std::string& node_id) -> std::expected<void, std::string> {
        if (processor.is_stopped()) {
          return std::unexpected(fmt::format("Failed to send trigger node event: {}", kChannelClosed));
        }
        // A node one hop below the limit can still post a node at the limit, whose own posts end
        // here. The answer is success, so reaching the bound does not look like an error to the
        // node.
        if (hops >= kMaxPropagationHops) {
          if (!reported->exchange(true)) log_bound(node_id, instance_id);
          return {};
        }
        // Taken after the other checks, so a post refused for its hops uses up nothing.
        if (!budget->take()) return {};
        if (auto sent = processor.post(ExecuteNode{instance_id, node_id, hops + 1, budget}); !sent) {
          return std::unexpected(fmt::format("Failed to send trigger node event: {}", sent.error()));
        }
        return {};
      });
}

asio::awaitable<void> GraphProcessor::execute_node_in_instance(std::string instance_id, std::string node_id,
                                                               std::uint32_t hops,
                                                               std::shared_ptr<RunBudget> budget) const {
  // Checked again here because the run may have waited in a queue since it was started, and the
  // processor may have stopped meanwhile.
  if (is_stopped()) co_return;
  // A root run takes nothing from the budget it starts: it bounds what the
  // root causes.
  if (!budget) budget = std::make_shared<RunBudget>();
  std::optional<GraphNode> found;
  {
    // The lock covers the lookup and the copy of the node, not the run: the executor may suspend,
    // and propagation locks the graph again. Edits made after this block do not reach this run's
    // copy.
    auto g = m_core->graph->lock();
    const auto position = m_core->index.instance_position(*g, instance_id);
    if (!position) {
      log("[GraphProcessor] Instance {} not found for node execution", instance_id);
      co_return;
    }
    const GraphInstance* instance = &g->instances[*position];
    if (!instance->is_active) {
      log("[GraphProcessor] Cannot execute node {} in inactive instance {} ({})", node_id, instance->name, instance_id);
      co_return;
    }
    const GraphNode* node = m_core->index.find_node(*g, *position, node_id);
    if (node == nullptr) {
      log("[GraphProcessor] Node {} not found in instance {} ({})", node_id, instance->name, instance_id);
      co_return;
    }
    log("[GraphProcessor] Found node {} in active instance {} ({})", node_id, instance->name, instance_id);
    found = *node;
  }
  // Copied now because the node is moved into the context below, while the log lines still need
  // both texts.
  const std::string label = found->get_label();
  const std::string node_type = found->node_type;

  auto executor = m_core->node_registry->with([&](NodeRegistry& r) { return r.get_executor(node_type); });
  if (!executor) {
    log("[GraphProcessor] Unknown node type: {} - using fallback execution with event emission", node_type);
    // No trigger function is passed, as no executor is going to run with this context.
    NodeContext ctx{std::move(*found), instance_id, m_core->app_handle, m_core->graph, nullptr, m_core->stop_signal};
    if (ends_with(node_type, "-trigger")) {
      log("[GraphProcessor] Emitting fallback event for trigger node: {} ({})", label, node_type);
      if (auto sent = ctx.emit_node_event(); !sent) {
        log("[GraphProcessor] Failed to emit fallback node event: {}", sent.error());
      }
    }
    // An unknown type does not break the chain: its connected nodes run as they would after
    // Continue.
    propagate_to_connected_nodes_in_instance(instance_id, node_id, hops, budget);
    co_return;
  }

  NodeContext ctx{std::move(*found),  instance_id, m_core->app_handle, m_core->graph, make_trigger_fn(hops, budget),
                  m_core->stop_signal};
  if (executor->should_log_execution()) log("[GraphProcessor] Executing {} node: {}", node_type, label);

  // Just a starting value; either the awaited result or the caught error replaces it.
  NodeResult result = NodeExecutionResult::stop();
  try {
    // `ctx` lives in this coroutine's frame, so it outlasts the awaited run and can still emit the
    // node's event afterwards.
    auto running = executor->execute(ctx);
    result = co_await std::move(running);
  } catch (const std::exception& e) {
    // A node never takes the engine down: a throw counts as a failed run.
    result = std::unexpected(std::string(e.what()));
  }

  // A failed node emits no event of its own, but the chain goes on past it; an outcome of Stop is
  // what ends it.
  if (!result) {
    log("[GraphProcessor] Node execution failed for {} ({}): {}", label, node_type, result.error());
    propagate_to_connected_nodes_in_instance(instance_id, node_id, hops, budget);
    co_return;
  }
  const NodeOutcome outcome = result->outcome();
  // Emitted before the switch, so the node's event goes out ahead of the edge events of the runs
  // it leads to. Stop suppresses it even for an executor that asks for events.
  if (outcome != NodeOutcome::Stop && executor->should_emit_event()) {
    if (auto sent = ctx.emit_node_event(); !sent) log("[GraphProcessor] Failed to emit node event: {}", sent.error());
  }
  switch (outcome) {
    case NodeOutcome::Continue:
      log("[GraphProcessor] ✓ Propagating to connected nodes from {} ({})", label, node_type);
      propagate_to_connected_nodes_in_instance(instance_id, node_id, hops, budget);
      break;
    case NodeOutcome::Targets:
      log("[GraphProcessor] ✓ Executing specific targets from {} ({})", label, node_type);
      // Each listed id is started separately: an id listed twice runs twice, and an empty list
      // starts nothing.
      for (const auto& target : result->target_ids()) {
        execute_single_connected_node(instance_id, node_id, target, hops, budget);
      }
      break;
    case NodeOutcome::Stop:
      log("[GraphProcessor] ❌ No propagation from {} ({}) - execution stopped", label, node_type);
      break;
  }
}

// Starts the target of each outgoing edge as a task of its own and returns without waiting for any
// of them.
void GraphProcessor::propagate_to_connected_nodes_in_instance(const std::string& instance_id,
                                                              const std::string& source_node_id, std::uint32_t hops,
                                                              std::shared_ptr<RunBudget> budget) const {
  // The ids are copied under the lock so that emitting and spawning happen without it.
  std::vector<std::pair<std::string, std::string>> targets;  // (edge id, target id)
  {
    auto g = m_core->graph->lock();
    const GraphInstance* instance = m_core->index.find_instance(*g, instance_id);
    // Looked up again because the instance may have been removed or deactivated while the node
    // ran.
    if (instance == nullptr || !instance->is_active) return;
    for (const auto& edge : instance->edges) {
      // Parallel edges to the same target each get an entry, so that target runs once per edge.
      if (edge.source == source_node_id) targets.emplace_back(edge.id, edge.target);
    }
  }
  // Tested before the hop limit, so a chain that simply ends at the limit logs nothing.
  if (targets.empty()) return;
  // Targets run with hops + 1, so a node at the limit still runs but starts no other. From a root
  // at 0, a chain is at most kMaxPropagationHops + 1 nodes long.
  if (hops >= kMaxPropagationHops) {
    log_bound(source_node_id, instance_id);
    return;
  }
  if (!budget) budget = std::make_shared<RunBudget>();
  for (auto& [edge_id, target_id] : targets) {
    // The run is taken before the edge is announced, so no edge event goes out for a run the
    // budget refuses. If the budget ends partway, the edges earlier in the instance's list have
    // had their runs.
    if (is_stopped() || !budget->take()) return;
    emit_edge(m_core->app_handle, edge_id, instance_id, source_node_id, target_id);
    spawn_execution(instance_id, std::move(target_id), hops + 1, budget);
  }
}

void GraphProcessor::execute_single_connected_node(const std::string& instance_id, const std::string& source_node_id,
                                                   const std::string& target_node_id, std::uint32_t hops,
                                                   std::shared_ptr<RunBudget> budget) const {
  // Stays empty when no edge joins the two nodes; the target then still runs, just without an edge
  // event.
  std::optional<std::string> edge_id;
  {
    auto g = m_core->graph->lock();
    const GraphInstance* instance = m_core->index.find_instance(*g, instance_id);
    if (instance == nullptr || !instance->is_active) return;
    for (const auto& edge : instance->edges) {
      // The first matching edge is enough: unlike in the propagation above, parallel edges lead to
      // one run here.
      if (edge.source == source_node_id && edge.target == target_node_id) {
        edge_id = edge.id;
        break;
      }
    }
  }
  if (hops >= kMaxPropagationHops) {
    log_bound(source_node_id, instance_id);
    return;
  }
  if (!budget) budget = std::make_shared<RunBudget>();
  if (is_stopped() || !budget->take()) return;
  if (edge_id) emit_edge(m_core->app_handle, *edge_id, instance_id, source_node_id, target_node_id);
  spawn_execution(instance_id, target_node_id, hops + 1, std::move(budget));
}

void GraphProcessor::spawn_execution(std::string instance_id, std::string node_id, std::uint32_t hops,
                                     std::shared_ptr<RunBudget> budget) const {
  // The lambda captures nothing and gets everything as parameters, which are copied into the
  // coroutine's frame. Captures would live in the temporary closure, which is gone before the
  // suspended task resumes. The processor is passed as a copy for the same reason.
  spawn_graph_task(
      m_core->app_handle,
      [](GraphProcessor processor, std::string instance_id, std::string node_id, std::uint32_t hops,
         std::shared_ptr<RunBudget> budget) -> asio::awaitable<void> {
        // A task spawned on a runtime thread starts inline, so without this
        // a cascade would run depth first to its end inside its starter (the
        // run task, for a root run) and hold up every other event. Queued,
        // each run waits its turn behind what is already waiting.
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
        auto run =
            processor.execute_node_in_instance(std::move(instance_id), std::move(node_id), hops, std::move(budget));
        co_await std::move(run);
      }(*this, std::move(instance_id), std::move(node_id), hops, std::move(budget)),
      "Node execution");
}

// Works in three steps: collect the matches under the lock, settle the deferred decisions without
// it, then update, announce and run the matches one by one. The trigger must stay alive until this
// coroutine ends, as its callbacks are used in each step.
asio::awaitable<void> GraphProcessor::handle_sequential(const SequentialTrigger& trigger) const {
  log_line(trigger.handling_line);
  std::vector<std::pair<std::string, std::string>> matches;  // (instance id, node id)
  std::vector<std::tuple<std::string, std::string, std::function<bool()>>> deferred;
  {
    auto g = m_core->graph->lock();
    for (std::size_t i = 0; i < g->instances.size(); ++i) {
      const GraphInstance& instance = g->instances[i];
      // Called for inactive instances too, and before any node of the instance is offered to
      // `accepts`; the focus handler relies on that order.
      if (trigger.log_instance) trigger.log_instance(instance);
      if (!instance.is_active) continue;
      for (const std::size_t n : m_core->index.nodes_of_type(*g, i, trigger.node_type)) {
        const GraphNode& node = instance.nodes[n];
        // The index supplies candidates; the node's own type decides.
        if (node.node_type != trigger.node_type) continue;
        if (trigger.accepts && !trigger.accepts(node)) continue;
        if (trigger.accepts_unlocked) {
          // accepts_unlocked itself runs under the lock, but the function it returns runs after
          // the release. That function must own what it needs, since the node reference may no
          // longer be valid then.
          deferred.emplace_back(instance.id, node.id, trigger.accepts_unlocked(node));
          continue;
        }
        if (trigger.log_found) trigger.log_found(node.id, instance.id);
        matches.emplace_back(instance.id, node.id);
      }
    }
  }
  // A trigger with accepts_unlocked defers all its candidates, so `matches` does not mix the two
  // kinds and keeps the scan order.
  for (auto& [instance_id, node_id, decide] : deferred) {
    if (!decide()) continue;
    if (trigger.log_found) trigger.log_found(node_id, instance_id);
    matches.emplace_back(std::move(instance_id), std::move(node_id));
  }
  if (matches.empty()) {
    if (trigger.log_no_match) trigger.log_no_match();
    co_return;
  }
  // The event is the root of everything its matches cause; the matches
  // themselves all run, however many there are.
  auto budget = std::make_shared<RunBudget>();
  std::size_t position = 0;
  // `match` is the index in acceptance order, which lets match_payload find what `accepts` stored
  // for the same node.
  for (auto& [instance_id, node_id] : matches) {
    const std::size_t match = position++;
    // Checked before each match, since the previous run may have taken long enough for a stop to
    // arrive.
    if (is_stopped()) co_return;
    if (trigger.update) {
      // Locked for the update alone; the run below takes the same lock for its lookup.
      auto g = m_core->graph->lock();
      // The node may have gone since the scan; the event is still emitted and
      // the execution reports the missing node.
      if (const auto at = m_core->index.instance_position(*g, instance_id)) {
        if (GraphNode* node = m_core->index.find_node(*g, *at, node_id)) trigger.update(*node);
      }
    }
    // match_payload takes precedence over payload; with neither, the event carries just the two
    // ids.
    Json payload = trigger.match_payload ? trigger.match_payload(match)
                   : trigger.payload     ? trigger.payload()
                                         : Json::object();
    // The keys below need an object, so any other value from a callback is replaced by an empty
    // one.
    if (!payload.is_object()) payload = Json::object();
    // Set after the callback's fields, so these ids win over equally named ones.
    payload["instanceId"] = instance_id;
    payload["nodeId"] = node_id;
    // A trigger without an event name skips the announcement, and its nodes still run.
    if (!trigger.event_name.empty()) {
      if (auto sent = m_core->app_handle.emit(trigger.event_name, json::sorted_keys(payload)); !sent) {
        if (trigger.log_emit_failed) trigger.log_emit_failed(sent.error());
      }
    }
    // Awaiting makes this node's run finish before the next match is updated. The runs it causes
    // are separate tasks and are not waited for.
    auto run = execute_node_in_instance(instance_id, node_id, 0, budget);
    co_await std::move(run);
  }
}

// Unlike handle_sequential, this starts each matching node as its own task and returns at once, so
// one slow node does not delay the others' start.
void GraphProcessor::handle_per_node(const PerNodeTrigger& trigger) const {
  struct Collected {
    std::string instance_id;
    std::string node_id;
    std::optional<GraphNode> node;  // a copy, only for a kind that decides with `fires`
  };
  std::vector<Collected> collected;
  std::size_t instances = 0;  // distinct instances among the collected nodes
  {
    auto g = m_core->graph->lock();
    for (std::size_t i = 0; i < g->instances.size(); ++i) {
      const GraphInstance& instance = g->instances[i];
      if (!instance.is_active) continue;
      const std::size_t before = collected.size();
      // With a text key the index narrows the candidates to that text; holds_text below then
      // checks the node's actual data.
      const auto candidates =
          trigger.text_key.empty()
              ? m_core->index.nodes_of_type(*g, i, trigger.node_type)
              : m_core->index.nodes_with_text(*g, i, trigger.node_type, trigger.text_key, trigger.text_value);
      for (const std::size_t n : candidates) {
        const GraphNode& node = instance.nodes[n];
        if (node.node_type != trigger.node_type) continue;
        if (!trigger.text_key.empty() && !holds_text(node.data, trigger.text_key, trigger.text_value)) continue;
        if (trigger.prefilter && !trigger.prefilter(node)) continue;
        // The copy lets `fires` look at the node after the lock is released. It exists exactly
        // when `fires` is set, which is what makes the dereference in the loop below valid.
        collected.push_back(Collected{instance.id, node.id, trigger.fires ? std::optional(node) : std::nullopt});
      }
      // Counts an instance once however many nodes it adds: instances with 2, 0 and 3 matches give
      // 5 nodes in 2 instances.
      if (collected.size() > before) ++instances;
    }
  }
  // Logged before `fires` decides, so the count can include nodes that are refused below.
  if (trigger.log_collected) trigger.log_collected(collected.size(), instances);
  // Every node the event matched runs, as the count above reports; the
  // budget, one for the event's tasks together, bounds what they cause.
  auto budget = std::make_shared<RunBudget>();
  for (auto& match : collected) {
    // Runs without the graph's lock, and before the ids are moved into the spawned task.
    if (trigger.fires && !trigger.fires(match.instance_id, *match.node)) continue;
    if (is_stopped()) return;
    spawn_execution(std::move(match.instance_id), std::move(match.node_id), 0, budget);
  }
}

}  // namespace lumisk
