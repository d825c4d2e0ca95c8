#include "graph/nodes/base/graph_node_executor.h"

#include "runtime/log.h"

namespace lumisk {

NodeTask GraphNodeExecutor::cleanup(const NodeContext&) const { co_return NodeExecutionResult::stop(); }

std::expected<void, std::string> NodeContext::emit_node_event() const {
  Json payload = Json::object();
  payload["instanceId"] = instance_id;
  payload["nodeId"] = node.id;
  payload["nodeLabel"] = node.get_label();
  payload["nodeType"] = node.node_type;
  if (auto sent = app_handle.emit("graph_node_triggered", payload); !sent) {
    return std::unexpected(fmt::format("Failed to emit node triggered event: {}", sent.error()));
  }
  return {};
}

std::vector<std::string> NodeContext::get_connected_targets() const {
  std::vector<std::string> targets;
  auto g = graph->lock();
  const GraphInstance* instance = g->find_instance(instance_id);
  if (instance == nullptr || !instance->is_active) return targets;
  for (const auto& edge : instance->edges) {
    if (edge.source == node.id) targets.push_back(edge.target);
  }
  return targets;
}

std::expected<void, std::string> NodeContext::trigger_connected_nodes() const {
  const auto targets = get_connected_targets();
  if (!trigger_fn) {
    log("[GraphProcessor] No trigger function available for node: {}", node.id);
    return {};
  }
  for (const auto& target : targets) {
    if (auto posted = (*trigger_fn)(instance_id, target); !posted) {
      log("[GraphProcessor] Failed to trigger connected node {}: {}", target, posted.error());
    }
  }
  return {};
}

std::optional<std::string> data_string(const Json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> data_number(const Json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint64_t> data_whole_number(const Json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> data_flag(const Json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace lumisk
