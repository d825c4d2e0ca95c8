#include "graph/nodes/base/graph_node_executor.h"

#include "runtime/log.h"

namespace lumisk {
namespace {

// The node event's keys, quotes and braces, with a little room for escapes.
constexpr std::size_t kNodeEventFixedSize = 72;

}  // namespace

NodeTask GraphNodeExecutor::cleanup(const NodeContext&) const { co_return NodeExecutionResult::stop(); }

std::expected<void, std::string> NodeContext::emit_node_event() const {
  // Emitted twice per node run: the payload is written as text rather than
  // built as a value and then written. Keys in the order `dump` gives the
  // value built key by key (ascending), strings escaped as `dump` does.
  const std::string label = node.get_label();
  std::string payload;
  payload.reserve(kNodeEventFixedSize + instance_id.size() + node.id.size() + label.size() + node.node_type.size());
  payload += R"({"instanceId":)";
  json::dump_string_to(payload, instance_id);
  payload += R"(,"nodeId":)";
  json::dump_string_to(payload, node.id);
  payload += R"(,"nodeLabel":)";
  json::dump_string_to(payload, label);
  payload += R"(,"nodeType":)";
  json::dump_string_to(payload, node.node_type);
  payload += '}';
  if (auto sent = app_handle.emit_text("graph_node_triggered", std::move(payload)); !sent) {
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
