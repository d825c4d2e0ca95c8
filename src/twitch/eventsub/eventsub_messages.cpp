/*
 * Builds a subscription request's JSON body field by field, with the transport nested as an object
 * of its own, and returns it as text.
 */
#include "twitch/eventsub/eventsub_messages.h"

namespace lumisk {

std::string EventSubSubscriptionRequest::write_text() const {
  Json out = Json::object();
  out["type"] = type;
  out["version"] = version;
  out["condition"] = json::write(condition);
  Json transport_json = Json::object();
  transport_json["method"] = transport.method;
  transport_json["session_id"] = transport.session_id;
  out["transport"] = std::move(transport_json);
  return json::dump(out);
}

}  // namespace lumisk
