/*
 * Keeps lookup tables of positions into the live graph and answers searches for instances and
 * nodes from them. A rebuild reads the whole graph in one pass; a lookup first compares lengths
 * and rebuilds when they differ, then reads the tables. Equal lengths can hide changed content, so
 * lookups by id compare the id at the found position and scan on a mismatch, while lookups by type
 * or text leave that check to the caller.
 */
#include "graph/executor/graph_index.h"

#include <algorithm>

namespace lumisk {

void GraphIndex::rebuild(const MultiInstanceGraph& graph) {
  m_built = true;
  // Frees the lists behind the spans handed out earlier, so a span from nodes_of_type or
  // nodes_with_text must not be kept across a later lookup, which may rebuild.
  m_instances.clear();
  m_instance_by_id.clear();
  m_instances.resize(graph.instances.size());
  for (std::size_t i = 0; i < graph.instances.size(); ++i) {
    const GraphInstance& instance = graph.instances[i];
    // emplace leaves an existing key alone: with ids a, b, a the key a stays at 0, the same answer
    // a front-to-back scan gives.
    m_instance_by_id.emplace(instance.id, i);
    Instance& entry = m_instances[i];
    entry.node_count = instance.nodes.size();
    for (std::size_t n = 0; n < instance.nodes.size(); ++n) {
      const GraphNode& node = instance.nodes[n];
      entry.node_by_id.emplace(node.id, n);
      entry.nodes_by_type[node.node_type].push_back(n);
      for (std::size_t t = 0; t < kIndexedTexts.size(); ++t) {
        if (node.node_type != kIndexedTexts[t].node_type || !node.data.is_object()) continue;
        const auto it = node.data.find(kIndexedTexts[t].key);
        if (it == node.data.end() || !it->is_string()) continue;
        entry.nodes_by_text[t][it->get_ref<const std::string&>()].push_back(n);
      }
    }
  }
}

void GraphIndex::follow_shape(const MultiInstanceGraph& graph) {
  if (!m_built || m_instances.size() != graph.instances.size()) rebuild(graph);
}

void GraphIndex::follow_shape(const MultiInstanceGraph& graph, std::size_t instance) {
  follow_shape(graph);
  // The position must already be in range. Only the count is compared, so replacing one node of
  // five by another passes as unchanged.
  if (m_instances[instance].node_count != graph.instances[instance].nodes.size()) rebuild(graph);
}

std::optional<std::size_t> GraphIndex::instance_position(const MultiInstanceGraph& graph,
                                                         std::string_view instance_id) {
  follow_shape(graph);
  if (const auto it = m_instance_by_id.find(instance_id); it != m_instance_by_id.end()) {
    if (graph.instances[it->second].id == instance_id) return it->second;
  }
  const auto& instances = graph.instances;
  const auto it =
      std::find_if(instances.begin(), instances.end(), [&](const GraphInstance& i) { return i.id == instance_id; });
  if (it == instances.end()) return std::nullopt;
  return static_cast<std::size_t>(it - instances.begin());
}

GraphInstance* GraphIndex::find_instance(MultiInstanceGraph& graph, std::string_view instance_id) {
  const auto position = instance_position(graph, instance_id);
  return position ? &graph.instances[*position] : nullptr;
}

GraphNode* GraphIndex::find_node(MultiInstanceGraph& graph, std::size_t instance, std::string_view node_id) {
  if (instance >= graph.instances.size()) return nullptr;
  follow_shape(graph, instance);
  GraphInstance& live = graph.instances[instance];
  const auto& by_id = m_instances[instance].node_by_id;
  if (const auto it = by_id.find(node_id); it != by_id.end()) {
    // The counts agree by now, so the stored position is in range; a node renamed in place fails
    // this comparison and the plain scan decides.
    if (live.nodes[it->second].id == node_id) return &live.nodes[it->second];
  }
  return live.find_node(node_id);
}

std::span<const std::size_t> GraphIndex::nodes_of_type(const MultiInstanceGraph& graph, std::size_t instance,
                                                       std::string_view node_type) {
  if (instance >= graph.instances.size()) return {};
  follow_shape(graph, instance);
  const auto& by_type = m_instances[instance].nodes_by_type;
  const auto it = by_type.find(node_type);
  if (it == by_type.end()) return {};
  return it->second;
}

std::span<const std::size_t> GraphIndex::nodes_with_text(const MultiInstanceGraph& graph, std::size_t instance,
                                                         std::string_view node_type, std::string_view key,
                                                         std::string_view value) {
  for (std::size_t t = 0; t < kIndexedTexts.size(); ++t) {
    if (kIndexedTexts[t].node_type != node_type || kIndexedTexts[t].key != key) continue;
    if (instance >= graph.instances.size()) return {};
    follow_shape(graph, instance);
    const auto& by_text = m_instances[instance].nodes_by_text[t];
    const auto it = by_text.find(value);
    if (it == by_text.end()) return {};
    return it->second;
  }
  // Reached only for a pair that is not in kIndexedTexts; a listed pair with an unknown value has
  // already returned an empty list.
  return nodes_of_type(graph, instance, node_type);
}

}  // namespace lumisk
