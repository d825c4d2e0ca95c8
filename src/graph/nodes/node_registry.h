// Node type string -> the shared executor of that type. The forty type
// strings of the system stand in one table (node_registry.cpp) in their
// registration order; a type whose executor is not built yet has no entry,
// and the engine runs such nodes through its fallback.
//
// Not synchronised: the processor keeps its registry behind a mutex and
// holds it only around a lookup or a refresh.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class NodeRegistry {
 public:
  static constexpr std::size_t kNodeTypeCount = 40;
  // Every node type string, in registration order.
  static const std::array<std::string_view, kNodeTypeCount>& node_types();

  // Inserts one new executor per built type, replacing existing entries.
  void register_all_nodes();
  // Exact, case-sensitive lookup; null when the type is not registered.
  std::shared_ptr<const GraphNodeExecutor> get_executor(std::string_view node_type) const;
  // Empties the table, registers again and logs the number of types.
  void refresh();
  // Puts one executor under a type string, replacing any; for tools and
  // tests that need a type the table does not hold (a refresh drops it).
  void register_executor(std::string_view node_type, std::shared_ptr<const GraphNodeExecutor> executor);
  std::size_t size() const { return m_executors.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const GraphNodeExecutor>, Hash, std::equal_to<>> m_executors;
};

}  // namespace lumisk
