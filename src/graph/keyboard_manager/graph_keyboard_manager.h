#pragma once

namespace lumisk {

// The keyboard-shortcut listener of the graphs.
class GraphKeyboardManager {
 public:
  GraphKeyboardManager() = default;
  GraphKeyboardManager(const GraphKeyboardManager&) = delete;
  GraphKeyboardManager& operator=(const GraphKeyboardManager&) = delete;
};

}  // namespace lumisk
