// The fan-out of one Twitch notification: its event is read into the record
// of its subscription type, one line is logged, and the page gets a display
// event and then a graph-trigger event (which the page relays to the command
// of the same name). Payload keys are written in ascending byte order.
#pragma once

#include <optional>
#include <string_view>

#include "json/json.h"
#include "runtime/app_handle.h"

namespace lumisk {

// False, with nothing logged or emitted, when the type is none of the ten
// subscribed to or the event does not read into its record. Without an
// application handle only the line is logged.
bool fan_out_notification(const std::optional<AppHandle>& app, std::string_view subscription_type, const Json& event);

}  // namespace lumisk
