/*
 * Turns a window record into JSON and back, with the same five keys both ways. Reading gives
 * either a filled WindowInfo or the record reader's error, not a half-read record.
 */
#include "windows_focus/window_info.h"

#include "graph/types/record_fields.h"

namespace lumisk {

json::ReadResult<WindowInfo> WindowInfo::read_json(const Json& value) {
  using record::field;
  using record::Presence;
  WindowInfo w;
  if (auto e = record::read_object(value, "WindowInfo",
                                   {field("process_name", w.process_name), field("window_title", w.window_title),
                                    field("process_id", w.process_id),
                                    field("executable_path", w.executable_path, Presence::Optional),
                                    field("icon_data", w.icon_data, Presence::Optional)})) {
    return std::unexpected(*e);
  }
  return w;
}

Json WindowInfo::to_json() const {
  Json out = Json::object();
  out["process_name"] = process_name;
  out["window_title"] = window_title;
  out["process_id"] = process_id;
  // The key is written even without a path, as null, so the object has the same five keys whatever
  // is known about the window.
  out["executable_path"] = executable_path ? Json(*executable_path) : Json(nullptr);
  out["icon_data"] = icon_data ? Json(*icon_data) : Json(nullptr);
  return out;
}

}  // namespace lumisk
