#include "graph/types/graph_types.h"

#include "graph/types/record_fields.h"

#include <algorithm>

#include <fmt/format.h>

namespace lumisk {
namespace {

using record::field;
using record::Presence;

Json optional_string(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json normalize_node_data(const Json& data) { return json::sorted_keys(data); }

json::ReadResult<Position> Position::read_json(const Json& value) {
  Position p;
  if (auto e = record::read_object(value, "Position", {field("x", p.x), field("y", p.y)})) return std::unexpected(*e);
  return p;
}

Json Position::to_json() const {
  Json out = Json::object();
  out["x"] = json::write_f64(x);
  out["y"] = json::write_f64(y);
  return out;
}

json::ReadResult<GraphNode> GraphNode::read_json(const Json& value) {
  GraphNode n;
  Json data;
  if (auto e = record::read_object(value, "GraphNode",
                           {field("id", n.id), field("type", n.node_type), field("data", data),
                            field("position", n.position)})) {
    return std::unexpected(*e);
  }
  n.data = normalize_node_data(data);
  return n;
}

Json GraphNode::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["type"] = node_type;
  out["data"] = data;
  out["position"] = position.to_json();
  return out;
}

std::optional<std::uint64_t> GraphNode::get_field_as_u64(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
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
  bool placed = false;
  for (auto& [k, v] : data.items()) {
    if (!placed && key < std::string_view(k)) {
      rebuilt[std::string(key)] = std::move(value);
      placed = true;
    }
    rebuilt[k] = std::move(v);
  }
  if (!placed) rebuilt[std::string(key)] = std::move(value);
  data = std::move(rebuilt);
}

json::ReadResult<GraphEdge> GraphEdge::read_json(const Json& value) {
  GraphEdge e;
  if (auto err = record::read_object(value, "GraphEdge",
                             {field("id", e.id), field("source", e.source), field("target", e.target),
                              field("source_handle", e.source_handle, Presence::Optional),
                              field("target_handle", e.target_handle, Presence::Optional)})) {
    return std::unexpected(*err);
  }
  return e;
}

Json GraphEdge::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["source"] = source;
  out["target"] = target;
  out["source_handle"] = optional_string(source_handle);
  out["target_handle"] = optional_string(target_handle);
  return out;
}

json::ReadResult<GraphInstance> GraphInstance::read_json(const Json& value) {
  GraphInstance g;
  if (auto e = record::read_object(value, "GraphInstance",
                           {field("id", g.id), field("name", g.name), field("last_modified", g.last_modified),
                            field("is_active", g.is_active), field("nodes", g.nodes), field("edges", g.edges)})) {
    return std::unexpected(*e);
  }
  return g;
}

Json GraphInstance::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["last_modified"] = last_modified;
  out["is_active"] = is_active;
  Json node_list = Json::array();
  for (const auto& n : nodes) node_list.push_back(n.to_json());
  out["nodes"] = std::move(node_list);
  Json edge_list = Json::array();
  for (const auto& e : edges) edge_list.push_back(e.to_json());
  out["edges"] = std::move(edge_list);
  return out;
}

const GraphNode* GraphInstance::find_node(std::string_view node_id) const {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const GraphNode& n) { return n.id == node_id; });
  return it == nodes.end() ? nullptr : &*it;
}

GraphNode* GraphInstance::find_node(std::string_view node_id) {
  return const_cast<GraphNode*>(std::as_const(*this).find_node(node_id));
}

json::ReadResult<MultiInstanceGraph> MultiInstanceGraph::read_json(const Json& value) {
  MultiInstanceGraph g;
  if (auto e = record::read_object(value, "MultiInstanceGraph", {field("instances", g.instances)})) return std::unexpected(*e);
  return g;
}

Json MultiInstanceGraph::to_json() const {
  Json list = Json::array();
  for (const auto& i : instances) list.push_back(i.to_json());
  Json out = Json::object();
  out["instances"] = std::move(list);
  return out;
}

const GraphInstance* MultiInstanceGraph::find_instance(std::string_view instance_id) const {
  auto it = std::find_if(instances.begin(), instances.end(),
                         [&](const GraphInstance& i) { return i.id == instance_id; });
  return it == instances.end() ? nullptr : &*it;
}

GraphInstance* MultiInstanceGraph::find_instance(std::string_view instance_id) {
  return const_cast<GraphInstance*>(std::as_const(*this).find_instance(instance_id));
}

}  // namespace lumisk
