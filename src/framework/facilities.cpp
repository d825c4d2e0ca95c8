/*
 * Gathers the built-in facilities in a fixed order, app first and the unsupported ones last, and
 * hands ownership of them to the caller.
 */
#include "framework/facilities.h"

namespace lumisk::framework {

std::vector<std::unique_ptr<Facility>> builtin_facilities() {
  std::vector<std::unique_ptr<Facility>> out;
  out.push_back(make_app_facility());
  out.push_back(make_event_facility());
  out.push_back(make_path_facility());
  out.push_back(make_window_facility());
  out.push_back(make_webview_facility());
  for (auto& facility : make_unsupported_facilities()) out.push_back(std::move(facility));
  return out;
}

}  // namespace lumisk::framework
