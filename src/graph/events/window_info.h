// One application window as the focused-window monitor reports it, and as
// the focused-window trigger event carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tuple>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

struct WindowInfo {
  std::string process_name;
  std::string window_title;
  std::uint32_t process_id = 0;
  std::optional<std::string> executable_path;
  std::optional<std::string> icon_data;

  static constexpr std::string_view json_name = "WindowInfo";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("process_name", &WindowInfo::process_name), json::field("window_title", &WindowInfo::window_title),
        json::field("process_id", &WindowInfo::process_id),
        json::field("executable_path", &WindowInfo::executable_path), json::field("icon_data", &WindowInfo::icon_data)};
  }
  static json::ReadResult<WindowInfo> read_json(const Json& value) { return json::read_record<WindowInfo>(value); }
  // From message text a repeated key fails ("duplicate field `x`").
  static json::ReadResult<WindowInfo> read_json_text(std::string_view text) {
    return json::read_record_text<WindowInfo>(text);
  }
  Json to_json() const { return json::write_record(*this); }
};

}  // namespace lumisk
