#pragma once

namespace lumisk {

// The focused-window monitor (inert on Linux).
class WindowsFocusMonitor {
 public:
  WindowsFocusMonitor() = default;
};

}  // namespace lumisk
