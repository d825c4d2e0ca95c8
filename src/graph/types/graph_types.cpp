/*
 * Implements the look-ups and edits on the graph records. Node data is key-sorted once on reading,
 * and set_field() then keeps that order, so later edits need no full sort. The typed getters
 * return none instead of converting, and the find functions scan linearly and return null when
 * nothing matches.
 */
#include "graph/types/graph_types.h"

#include <algorithm>

#include <fmt/format.h>

namespace lumisk {

Json normalize_node_data(const Json& data) { return json::sorted_keys(data); }

json::ReadResult<GraphNode> GraphNode::read_json(const Json& value) {
  auto node = json::read_record<GraphNode>(value);
  if (node) node->data = normalize_node_data(node->data);
  return node;
}

std::optional<std::uint64_t> GraphNode::get_field_as_u64(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  // is_number_integer() is also true for unsigned values, so they are taken first; what remains is
  // stored signed and needs the sign check.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::string> GraphNode::get_field_as_string(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string GraphNode::get_label() const {
  if (auto label = get_field_as_string("label")) return std::move(*label);
  return fmt::format("{} Node", node_type);
}

// The value's own nested objects are sorted too. The insertion point is found by comparing keys in
// sequence, which relies on data being sorted already.
void GraphNode::set_field(std::string_view key, Json value) {
  if (!data.is_object()) return;
  value = normalize_node_data(value);
  if (auto it = data.find(key); it != data.end()) {
    *it = std::move(value);
    return;
  }
  // A new key: rebuild so the keys stay in ascending byte order (the object
  // keeps insertion order and its entries cannot be moved in place).
  Json rebuilt = Json::object();
  auto it = data.begin();
  // Adding "b" to {"a", "c"} moves "a" over, stops at "c", appends "b" and then moves the rest.
  for (; it != data.end() && std::string_view(it.key()) < key; ++it) rebuilt[it.key()] = std::move(*it);
  rebuilt[std::string(key)] = std::move(value);
  for (; it != data.end(); ++it) rebuilt[it.key()] = std::move(*it);
  data = std::move(rebuilt);
}

const GraphNode* GraphInstance::find_node(std::string_view node_id) const {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const GraphNode& n) { return n.id == node_id; });
  // The pointer refers into the vector, so adding or removing nodes can invalidate it.
  return it == nodes.end() ? nullptr : &*it;
}

GraphNode* GraphInstance::find_node(std::string_view node_id) {
  // Casting const away is sound because this overload is called on a non-const object.
  return const_cast<GraphNode*>(std::as_const(*this).find_node(node_id));
}

const GraphInstance* MultiInstanceGraph::find_instance(std::string_view instance_id) const {
  auto it =
      std::find_if(instances.begin(), instances.end(), [&](const GraphInstance& i) { return i.id == instance_id; });
  return it == instances.end() ? nullptr : &*it;
}

GraphInstance* MultiInstanceGraph::find_instance(std::string_view instance_id) {
  return const_cast<GraphInstance*>(std::as_const(*this).find_instance(instance_id));
}

}  // namespace lumisk
