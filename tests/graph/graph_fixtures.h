// Small builders for graph JSON in the page's snake_case form.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace lumisk::test {

// Every node sits at the origin, and without a data argument its data is an empty object rather
// than missing.
inline Json node_json(const std::string& id, const std::string& type, Json data = Json::object()) {
  return Json{{"id", id}, {"type", type}, {"data", std::move(data)}, {"position", Json{{"x", 0}, {"y", 0}}}};
}

// Neither end is checked against any node list, so a test can build an edge to a node that does
// not exist.
inline Json edge_json(const std::string& id, const std::string& source, const std::string& target) {
  return Json{{"id", id}, {"source", source}, {"target", target}};
}

inline Json instance_json(const std::string& id, const std::string& name, bool active, std::vector<Json> nodes,
                          std::vector<Json> edges = {}) {
  // The timestamp is fixed, so equal arguments build equal instances; it needs the 64-bit literal
  // because it exceeds 32 bits.
  return Json{{"id", id},
              {"name", name},
              {"last_modified", 1700000000000ULL},
              {"is_active", active},
              {"nodes", Json(nodes)},
              {"edges", Json(edges)}};
}

// Instances keep the order given, which the index tests rely on when they expect matches in graph
// order.
inline Json multi_graph_json(std::vector<Json> instances) { return Json{{"instances", Json(std::move(instances))}}; }

}  // namespace lumisk::test
