// The shared run of the three VTube Studio action nodes that send one id.
#pragma once

#include <string_view>

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

struct IdActionTexts {
  std::string_view id_key;       // node data key of the id
  std::string_view display_key;  // node data key of the name for log lines
  std::string_view default_display;
  std::string_view request_type;
  std::string_view request_key;       // key of the id in the request data
  std::string_view missing_id_line;   // "{}": label
  std::string_view executing_line;    // "{}": display name
  std::string_view emit_failed_line;  // "{}": emit error
  std::string_view error_text;        // "{}": emit error
};

NodeResult run_id_action(const NodeContext& ctx, const IdActionTexts& texts);

}  // namespace lumisk
