#pragma once

namespace lumisk {

// The keyboard-shortcut listener of the graphs. Not built yet: nothing
// creates one, so the graph engine's start, stop and deactivation have no
// keyboard step; the listener will post KeyboardShortcutPressed events
// (graph/executor/graph_event.h) through GraphProcessor::post.
class GraphKeyboardManager {
 public:
  GraphKeyboardManager() = default;
  GraphKeyboardManager(const GraphKeyboardManager&) = delete;
  GraphKeyboardManager& operator=(const GraphKeyboardManager&) = delete;
};

}  // namespace lumisk
