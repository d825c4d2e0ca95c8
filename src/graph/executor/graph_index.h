// The graph store's index of the live graph: instances by id, and per
// instance its nodes by id, by type, and the trigger nodes of the kinds that
// pick their nodes by one text in the node's data (the VTube Studio hotkey
// and parameter triggers) by that text. An event then looks at the nodes it
// can match instead of every node of every instance.
//
// The index holds positions into the graph, so it is read and rebuilt only
// under the graph's lock, and every store operation that changes the
// instance list, a node list, a node's id, type or indexed text rebuilds it
// in the same lock scope as the change. Run-time writes into node data (the
// trigger kinds' counters, the counter node) never touch an indexed text.
//
// What the index says is checked against the graph before it is used: a
// position out of range or naming another id or type is never followed, an
// instance list or node list whose length changed behind the store's back
// has the index rebuilt, and a lookup by id that misses falls back to the
// plain scan. Whether an instance is active is always read from the graph.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/types/graph_types.h"

namespace lumisk {

class GraphIndex {
 public:
  // A node type whose nodes are also indexed by the text under one key of
  // their data (a string value only; any other kind is never indexed).
  struct IndexedText {
    std::string_view node_type;
    std::string_view key;
  };
  static constexpr std::array kIndexedTexts{IndexedText{"vts-hotkey-trigger", "vtsHotkeyId"},
                                            IndexedText{"vts-parameter-trigger", "parameterId"}};

  void rebuild(const MultiInstanceGraph& graph);

  // The position of the first instance with this id.
  std::optional<std::size_t> instance_position(const MultiInstanceGraph& graph, std::string_view instance_id);
  GraphInstance* find_instance(MultiInstanceGraph& graph, std::string_view instance_id);
  // The first node with this id in the instance at `instance` (a position
  // from instance_position).
  GraphNode* find_node(MultiInstanceGraph& graph, std::size_t instance, std::string_view node_id);

  // Positions, in node order, of the nodes of `node_type` in the instance at
  // `instance`. Callers check each node's type before use.
  std::span<const std::size_t> nodes_of_type(const MultiInstanceGraph& graph, std::size_t instance,
                                             std::string_view node_type);
  // Of those, the nodes whose data holds exactly the text `value` under
  // `key`, when (node_type, key) is one of kIndexedTexts; otherwise every
  // node of the type. Callers check the text before use.
  std::span<const std::size_t> nodes_with_text(const MultiInstanceGraph& graph, std::size_t instance,
                                               std::string_view node_type, std::string_view key,
                                               std::string_view value);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  struct Instance {
    std::size_t node_count = 0;
    TextMap<std::size_t> node_by_id;  // the first node of each id
    TextMap<std::vector<std::size_t>> nodes_by_type;
    std::array<TextMap<std::vector<std::size_t>>, kIndexedTexts.size()> nodes_by_text;
  };

  // Rebuilds when the graph's shape no longer matches the index (a change
  // that did not come through the store).
  void follow_shape(const MultiInstanceGraph& graph);
  void follow_shape(const MultiInstanceGraph& graph, std::size_t instance);

  bool m_built = false;
  std::vector<Instance> m_instances;
  TextMap<std::size_t> m_instance_by_id;  // the first instance of each id
};

}  // namespace lumisk
