/*
 * Builds the request envelope, copying `type` and moving `data` into it.
 */
#include "graph/nodes/categories/actions/vts_action_nodes.h"

namespace lumisk {

Json vts_request(std::string_view type, Json data) {
  Json out = Json::object();
  out["type"] = std::string(type);
  out["data"] = std::move(data);
  return out;
}

}  // namespace lumisk
