// Pieces the sequential trigger kinds share (internal to the executor).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "graph/types/graph_types.h"
#include "json/json.h"
#include "runtime/log.h"

namespace lumisk::trigger_support {

// The node's count under `key` plus `amount`, starting from nothing when the
// key holds no non-negative integer. Saturates: a count pushed to its limit
// by node data stays there instead of wrapping to a small number.
inline std::uint64_t count_plus(const GraphNode& node, std::string_view key, std::uint64_t amount) {
  const std::uint64_t previous = node.get_field_as_u64(key).value_or(0);
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - previous;
  return amount > room ? std::numeric_limits<std::uint64_t>::max() : previous + amount;
}

inline Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace lumisk::trigger_support
