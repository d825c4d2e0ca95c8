#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumisk {

// The gamepad source's shared state: known pads, the selected one, the monitor.
struct GamepadState {
  std::vector<std::string> known_gamepads;
  std::optional<std::string> selected_gamepad;
  bool monitoring = false;
};

}  // namespace lumisk
