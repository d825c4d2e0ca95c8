// The graph model exchanged with the page: instances of node graphs, their
// nodes and edges. Records are read strictly from JSON (unknown keys skipped,
// a missing field or a mistyped value rejects the whole record) and written
// with their keys in declared order. A node's `data` is kept as an object
// whose keys stay in ascending byte order and whose numbers keep their kind
// (5 and 5.0 differ), because it doubles as the node's run-time state.
//
// Plain values: copying copies deeply. Not synchronised; the processor keeps
// the one live graph behind a mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tuple>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

struct Position {
  double x = 0.0;
  double y = 0.0;

  static constexpr std::string_view json_name = "Position";
  static constexpr auto json_fields() {
    return std::tuple{json::field("x", &Position::x), json::field("y", &Position::y)};
  }
  static json::ReadResult<Position> read_json(const Json& value) { return json::read_record<Position>(value); }
  Json to_json() const { return json::write_record(*this); }
};

struct GraphNode {
  std::string id;
  std::string node_type;  // JSON key "type"
  Json data;              // any value; objects are held key-sorted
  Position position;

  static constexpr std::string_view json_name = "GraphNode";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GraphNode::id), json::field("type", &GraphNode::node_type),
                      json::field("data", &GraphNode::data), json::field("position", &GraphNode::position)};
  }
  // The strict reading, then the data object key-sorted.
  static json::ReadResult<GraphNode> read_json(const Json& value);
  Json to_json() const { return json::write_record(*this); }

  // The value under `key` when data is an object holding a non-negative
  // JSON integer there; 3.0, -3, "3" and true give none.
  std::optional<std::uint64_t> get_field_as_u64(std::string_view key) const;
  // A copy of the string under `key`; no conversion of other kinds.
  std::optional<std::string> get_field_as_string(std::string_view key) const;
  // "label" when it is a string (also empty), else "{type} Node".
  std::string get_label() const;
  // Stores `value` under `key` when data is an object (keeping key order);
  // any other data is left untouched and the value is dropped.
  void set_field(std::string_view key, Json value);
};

struct GraphEdge {
  std::string id;
  std::string source;
  std::string target;
  std::optional<std::string> source_handle;
  std::optional<std::string> target_handle;

  static constexpr std::string_view json_name = "GraphEdge";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GraphEdge::id), json::field("source", &GraphEdge::source),
                      json::field("target", &GraphEdge::target),
                      json::field("source_handle", &GraphEdge::source_handle),
                      json::field("target_handle", &GraphEdge::target_handle)};
  }
  static json::ReadResult<GraphEdge> read_json(const Json& value) { return json::read_record<GraphEdge>(value); }
  Json to_json() const { return json::write_record(*this); }
};

struct GraphInstance {
  std::string id;
  std::string name;
  std::uint64_t last_modified = 0;  // ms since the Unix epoch
  bool is_active = false;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;

  static constexpr std::string_view json_name = "GraphInstance";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GraphInstance::id),
                      json::field("name", &GraphInstance::name),
                      json::field("last_modified", &GraphInstance::last_modified),
                      json::field("is_active", &GraphInstance::is_active),
                      json::field("nodes", &GraphInstance::nodes),
                      json::field("edges", &GraphInstance::edges)};
  }
  static json::ReadResult<GraphInstance> read_json(const Json& value) {
    return json::read_record<GraphInstance>(value);
  }
  Json to_json() const { return json::write_record(*this); }

  const GraphNode* find_node(std::string_view node_id) const;
  GraphNode* find_node(std::string_view node_id);
};

struct MultiInstanceGraph {
  std::vector<GraphInstance> instances;

  static constexpr std::string_view json_name = "MultiInstanceGraph";
  static constexpr auto json_fields() { return std::tuple{json::field("instances", &MultiInstanceGraph::instances)}; }
  static json::ReadResult<MultiInstanceGraph> read_json(const Json& value) {
    return json::read_record<MultiInstanceGraph>(value);
  }
  Json to_json() const { return json::write_record(*this); }

  // First instance with this id (ids are not required to be unique).
  const GraphInstance* find_instance(std::string_view instance_id) const;
  GraphInstance* find_instance(std::string_view instance_id);
};

// Node data as stored: objects at every depth key-sorted, numbers as given.
Json normalize_node_data(const Json& data);

}  // namespace lumisk
