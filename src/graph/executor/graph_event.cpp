/*
 * Looks up the name of the kind an event currently holds.
 */
#include "graph/executor/graph_event.h"

namespace lumisk {

std::string_view graph_event_kind_name(const GraphEvent& event) {
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::kind_name; }, event);
}

}  // namespace lumisk
