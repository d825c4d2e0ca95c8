// The focused-window monitor. Where the desktop offers a focus hook it would
// keep the focused window and the running applications; on Linux there is
// none, so starting it only records that monitoring is on, and focus changes
// reach the graphs only through `trigger_windows_focus_changed_in_graph`.
//
// A handle: copies share every cell. All methods are thread-safe; the two
// flags are atomics, the other cells are read with short timed locks.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/events/window_info.h"
#include "runtime/app_handle.h"

namespace lumisk {

class WindowsFocusMonitor {
 public:
  WindowsFocusMonitor();

  // Turns monitoring on; a second start only logs "Already monitoring".
  void start(const AppHandle& app) const;
  // Turns monitoring off and asks a hook to end; also when not monitoring.
  void stop() const;
  bool is_monitoring() const;

  std::optional<WindowInfo> get_current_focused_application_with_icon() const;
  std::vector<WindowInfo> get_running_applications_with_icons() const;
  std::optional<std::string> get_cached_icon(const std::optional<std::string>& executable_path) const;

 private:
  struct Cells {
    std::atomic<bool> is_monitoring{false};
    std::timed_mutex current_window_mutex;
    std::optional<WindowInfo> current_window;
    std::timed_mutex running_applications_mutex;
    std::vector<WindowInfo> running_applications;
    std::timed_mutex icon_cache_mutex;
    std::unordered_map<std::string, std::string> icon_cache;
    std::atomic<bool> stop_requested{false};
  };
  std::shared_ptr<Cells> m_cells;
};

}  // namespace lumisk
