// The graph store: how the page keeps the processor's graph in step with its
// own. Every operation replaces what it is given; nothing is merged. Each one
// that changes the instance list or a node list rebuilds the graph index in
// the same lock scope, so no event ever sees the new graph with the old index.
#include <unordered_set>

#include "graph/executor/graph_processor.h"
#include "graph/executor/graph_processor_core.h"
#include "json/time_stamps.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

// The clock can be set before 1970, which gives a negative count since the epoch. That case comes
// back as an error, so a negative time never reaches the unsigned result; a caller returns the
// error instead of storing a stamp.
std::expected<std::uint64_t, std::string> now_stamp() {
  const auto now = std::chrono::system_clock::now();
  if (now.time_since_epoch().count() < 0) {
    return std::unexpected(std::string("System time error: second time provided was later than self"));
  }
  return unix_millis(now);
}

// Builds the instance a single-part update needs when its id is unknown: id "a1" is named "Graph
// Instance a1". Nodes and edges stay empty for the caller to fill, and the caller must push the
// result and rebuild the index under the graph lock.
GraphInstance implicit_instance(const std::string& id, std::uint64_t stamp, bool is_active) {
  GraphInstance instance;
  instance.id = id;
  instance.name = fmt::format("Graph Instance {}", id);
  instance.last_modified = stamp;
  instance.is_active = is_active;
  return instance;
}

}  // namespace

// Swaps in the whole instance list, so an instance missing from the argument is gone afterwards.
// The inner block ends the graph lock before the focus monitoring is brought up to date.
void GraphProcessor::update_multi_graph(MultiInstanceGraph multi_graph) const {
  {
    auto g = m_core->graph->lock();
    // Only the instance list is taken over; other members of the held graph would keep their
    // values.
    g->instances = std::move(multi_graph.instances);
    m_core->index.rebuild(*g);
    log("[GraphProcessor] Multi-graph updated with {} instances", g->instances.size());
  }
  update_windows_focus_monitoring();
}

// Matches by id and replaces the instance whole, its nodes, edges and activity included; an
// unknown id is appended. No path here returns an error.
std::expected<void, std::string> GraphProcessor::update_single_instance(GraphInstance instance) const {
  {
    auto g = m_core->graph->lock();
    if (GraphInstance* existing = m_core->index.find_instance(*g, instance.id)) {
      // Logged before the move, which may leave the name and id empty.
      log("[GraphProcessor] Updated single instance: {} ({})", instance.name, instance.id);
      *existing = std::move(instance);
    } else {
      log("[GraphProcessor] Added new instance: {} ({})", instance.name, instance.id);
      g->instances.push_back(std::move(instance));
    }
    // Needed for both branches: a replaced instance may bring other nodes, and an appended one is
    // new to the index.
    m_core->index.rebuild(*g);
  }
  update_windows_focus_monitoring();
  return {};
}

// Works in three steps: copy the old nodes under the lock, spawn the clean-up of those that
// disappear, then store the new list under a second lock. An instance already there keeps its
// activity; is_active counts only when one has to be created.
std::expected<void, std::string> GraphProcessor::update_instance_nodes_with_state(std::string instance_id,
                                                                                  std::vector<GraphNode> nodes,
                                                                                  std::optional<bool> is_active) const {
  // Both stay empty when the id is unknown, so the clean-up then has no old nodes to go through.
  std::vector<GraphNode> old_nodes;
  std::optional<bool> was_active;
  m_core->graph->with([&](MultiInstanceGraph& g) {
    if (const GraphInstance* instance = m_core->index.find_instance(g, instance_id)) {
      old_nodes = instance->nodes;
      was_active = instance->is_active;
    }
  });
  // The task owns its copy of the processor: a member coroutine would only
  // hold `this`.
  spawn_graph_task(
      m_core->app_handle,
      [](GraphProcessor processor, std::string id, std::vector<GraphNode> old_list,
         std::vector<GraphNode> new_list) -> asio::awaitable<void> {
        // The lambda captures nothing, because its closure object is destroyed while the coroutine
        // may still be suspended. Parameters are kept in the coroutine frame, so the processor
        // copy and both lists last until the clean-up ends.
        auto cleanup = processor.cleanup_deleted_nodes(std::move(id), std::move(old_list), std::move(new_list));
        co_await std::move(cleanup);
      }(*this, instance_id, std::move(old_nodes), nodes),
      "Node clean-up");

  {
    auto g = m_core->graph->lock();
    if (GraphInstance* instance = m_core->index.find_instance(*g, instance_id)) {
      instance->nodes = std::move(nodes);
      // Rebuilt before the clock is read: if the stamp fails, the early return leaves the new
      // nodes in place with an index that fits them, and last_modified keeps its old value.
      m_core->index.rebuild(*g);
      auto stamp = now_stamp();
      if (!stamp) return std::unexpected(stamp.error());
      instance->last_modified = *stamp;
      log("[GraphProcessor] Updated nodes for instance: {} ({} nodes)", instance->name, instance->nodes.size());
    } else {
      // Here the clock comes first, so a failure adds no instance.
      auto stamp = now_stamp();
      if (!stamp) return std::unexpected(stamp.error());
      // The caller's choice wins, then the activity seen under the first lock, which matters if
      // the instance was removed between the two locks. With neither, three nodes give an active
      // instance and an empty list an inactive one. The nodes must be read here, before they are
      // moved.
      const bool active = is_active.value_or(was_active.value_or(!nodes.empty()));
      GraphInstance created = implicit_instance(instance_id, *stamp, active);
      created.nodes = std::move(nodes);
      log("[GraphProcessor] Created new instance: {} ({} nodes, active: {})", created.name, created.nodes.size(),
          created.is_active);
      g->instances.push_back(std::move(created));
      m_core->index.rebuild(*g);
    }
  }
  // Runs after the graph lock is released, so this method does not hold the graph and registry
  // locks together.
  refresh_node_registry();
  spawn_parameter_monitoring_update();
  return {};
}

// Holds the graph lock to the end. For a known instance the index is left alone, since neither the
// instance list nor a node list changes.
std::expected<void, std::string> GraphProcessor::update_instance_edges(std::string instance_id,
                                                                       std::vector<GraphEdge> edges) const {
  auto g = m_core->graph->lock();
  if (GraphInstance* instance = m_core->index.find_instance(*g, instance_id)) {
    if (edges.empty()) {
      instance->edges.clear();
      auto stamp = now_stamp();
      if (!stamp) return std::unexpected(stamp.error());
      instance->last_modified = *stamp;
      log("[GraphProcessor] Cleared all edges for instance: {}", instance->name);
      return {};
    }
    // The views point into the instance's own node ids; they stay valid because the nodes are not
    // touched while the lock is held.
    std::unordered_set<std::string_view> node_ids;
    for (const auto& node : instance->nodes) node_ids.insert(node.id);
    std::vector<GraphEdge> kept;
    std::size_t dropped = 0;
    for (auto& edge : edges) {
      // Both ends must exist in this instance. With nodes a and b, the edge a to b is kept, while
      // b to c is counted as dropped.
      if (node_ids.contains(edge.source) && node_ids.contains(edge.target)) {
        kept.push_back(std::move(edge));
      } else {
        ++dropped;
      }
    }
    if (dropped > 0) log("[GraphProcessor] Cleaned up {} invalid edges from instance: {}", dropped, instance->name);
    instance->edges = std::move(kept);
    auto stamp = now_stamp();
    if (!stamp) return std::unexpected(stamp.error());
    instance->last_modified = *stamp;
    log("[GraphProcessor] Updated edges for instance: {} ({} edges)", instance->name, instance->edges.size());
    return {};
  }
  auto stamp = now_stamp();
  if (!stamp) return std::unexpected(stamp.error());
  // The new instance has no nodes yet, so the edges are stored unchecked; the test above would
  // drop them all. It starts inactive.
  GraphInstance created = implicit_instance(instance_id, *stamp, false);
  created.edges = std::move(edges);
  log("[GraphProcessor] Created new instance: {} ({} edges)", created.name, created.edges.size());
  g->instances.push_back(std::move(created));
  m_core->index.rebuild(*g);
  return {};
}

// Sets the activity of a known instance, or creates an empty one that carries it. A clock error
// returns before the monitoring updates at the end.
std::expected<void, std::string> GraphProcessor::update_instance_activation(std::string instance_id,
                                                                            bool is_active) const {
  bool existed = false;
  {
    auto g = m_core->graph->lock();
    // Activity is not indexed (every lookup reads it from the graph); only
    // a created instance changes what the index covers.
    if (GraphInstance* instance = m_core->index.find_instance(*g, instance_id)) {
      existed = true;
      instance->is_active = is_active;
      auto stamp = now_stamp();
      if (!stamp) return std::unexpected(stamp.error());
      instance->last_modified = *stamp;
      log("[GraphProcessor] Updated activation for instance: {} (active: {})", instance->name, is_active);
    } else {
      auto stamp = now_stamp();
      if (!stamp) return std::unexpected(stamp.error());
      GraphInstance created = implicit_instance(instance_id, *stamp, is_active);
      log("[GraphProcessor] Created new instance: {} (active: {})", created.name, is_active);
      g->instances.push_back(std::move(created));
      m_core->index.rebuild(*g);
    }
  }
  update_windows_focus_monitoring();
  // A created instance holds no nodes yet, so the parameter monitoring is only updated for one
  // that existed.
  if (existed) spawn_parameter_monitoring_update();
  return {};
}

void GraphProcessor::refresh_node_registry() const {
  m_core->node_registry->with([](NodeRegistry& r) { r.refresh(); });
}

// Cleans up the nodes whose id is in the old list but not in the new one, one after the other: old
// a, b, c and new a, c leaves b. Only ids are compared, so a node that keeps its id is skipped
// even if its type changed.
asio::awaitable<void> GraphProcessor::cleanup_deleted_nodes(std::string instance_id, std::vector<GraphNode> old_nodes,
                                                            std::vector<GraphNode> new_nodes) const {
  std::unordered_set<std::string> kept;
  for (const auto& node : new_nodes) kept.insert(node.id);
  for (auto& node : old_nodes) {
    if (kept.contains(node.id)) continue;
    log("[GraphProcessor] Cleaning up deleted node: {} (type: {})", node.id, node.node_type);
    // The registry is locked only for the lookup, not while the clean-up below is awaited.
    auto executor = m_core->node_registry->with([&](NodeRegistry& r) { return r.get_executor(node.node_type); });
    if (!executor) {
      log("[GraphProcessor] No cleanup executor found for node type: {}", node.node_type);
      continue;
    }
    // Copied because the node is moved into the context next, and the log lines after the clean-up
    // still need both.
    const std::string id = node.id;
    const std::string type = node.node_type;
    NodeContext ctx{std::move(node), instance_id, m_core->app_handle, m_core->graph, nullptr, m_core->stop_signal};
    NodeResult result = NodeExecutionResult::stop();
    // An exception becomes a failed result, so one bad node is logged and the loop goes on to the
    // next.
    try {
      auto cleaning = executor->cleanup(ctx);
      result = co_await std::move(cleaning);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (result) {
      log("[GraphProcessor] Cleanup completed for node: {}", id);
    } else {
      log("[GraphProcessor] Cleanup failed for node {} ({}): {}", id, type, result.error());
    }
  }
}

// The lambda returns by value, so the copy is made under the lock and the caller can read or
// change it without affecting the live graph.
MultiInstanceGraph GraphProcessor::graph_snapshot() const {
  return m_core->graph->with([](MultiInstanceGraph& g) { return g; });
}

}  // namespace lumisk
