#pragma once

namespace lumisk {

// The global hotkey listener of the custom controllers.
class HotkeyManager {
 public:
  HotkeyManager() = default;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;
  bool is_running() const { return m_running; }

 private:
  bool m_running = false;
};

}  // namespace lumisk
