// Pieces the event matching of the sequential trigger kinds shares (their
// `on_event`s, beside their nodes): running totals, optional values, the
// "lastUpdate" stamp and the log lines each family words alike.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "graph/types/graph_types.h"
#include "json/json.h"
#include "json/time_stamps.h"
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
inline Json optional_count(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// The wall-clock stamp every OBS kind writes with its values.
inline void stamp(GraphNode& node) { node.set_field("lastUpdate", rfc3339_utc_now()); }

// The lines every OBS kind logs with its own words ("scene changed", …).
struct ObsWords {
  std::string_view words;

  auto found() const {
    return [w = words](const std::string& node_id, const std::string& instance_id) {
      log("[GraphProcessor] Found matching OBS {} node: {} in instance: {}", w, node_id, instance_id);
    };
  }
  auto emit_failed() const {
    return [w = words](const std::string& error) {
      log("[GraphProcessor] Failed to emit OBS {} trigger event: {}", w, error);
    };
  }
  auto none_found() const {
    return [w = words] { log("[GraphProcessor] No active OBS {} nodes found to trigger", w); };
  }
};

// The lines most Twitch kinds log with their own words ("follower", …).
struct TwitchWords {
  std::string_view words;

  auto found() const {
    return [w = words](const std::string& node_id, const std::string& instance_id) {
      log("[GraphProcessor] Found matching Twitch {} node: {} in instance: {}", w, node_id, instance_id);
    };
  }
  auto emit_failed() const {
    return [w = words](const std::string& error) {
      log("[GraphProcessor] Failed to emit {} trigger event: {}", w, error);
    };
  }
  auto none_found() const {
    return [w = words] { log("[GraphProcessor] No active Twitch {} nodes found to trigger", w); };
  }
};

}  // namespace lumisk::trigger_support
