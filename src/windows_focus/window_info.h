// One application window as the focused-window monitor reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace lumisk {

struct WindowInfo {
  std::string process_name;
  std::string window_title;
  std::uint32_t process_id = 0;
  std::optional<std::string> executable_path;
  std::optional<std::string> icon_data;

  static json::ReadResult<WindowInfo> read_json(const Json& value);
  Json to_json() const;
};

}  // namespace lumisk
