// Node type string -> the shared executor of that type. The forty type
// strings of the system stand in one table (node_registry.cpp) in their
// registration order; a type string outside it has no entry, and the engine
// runs such nodes through its fallback.
//
// The same table binds each trigger type to the event kind its nodes answer
// (trigger_kind.h), beside a short table of the trigger types that have a
// kind but no executor. A new trigger kind is its node's file and its row.
//
// Not synchronised: the processor keeps its registry behind a mutex and
// holds it only around a lookup or a refresh.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "graph/executor/graph_event.h"
#include "graph/nodes/base/graph_node_executor.h"
#include "graph/nodes/base/trigger_kind.h"

namespace lumisk {

// The trigger kind that answers one event kind: the type string of the
// nodes it matches and its handler. `handle` takes the event, which must be
// of the kind's own alternative, and returns the handling to await, or
// nothing when it started its nodes without suspending. `event` and `run`
// must outlive the returned handling.
struct TriggerKindEntry {
  std::string_view node_type;
  std::optional<boost::asio::awaitable<void>> (*handle)(GraphEvent& event, const TriggerRun& run) = nullptr;
};

class NodeRegistry {
 public:
  // Every node type string, in registration order.
  static std::span<const std::string_view> node_types();
  // The kind that answers events of the variant alternative `event_index`;
  // null for the direct kinds, which name the node they run. Fixed at build
  // time: neither a refresh nor `register_executor` changes it.
  static const TriggerKindEntry* trigger_kind(std::size_t event_index);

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
