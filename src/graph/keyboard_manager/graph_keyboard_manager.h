// The graph keyboard manager: global keyboard shortcuts, each bound to one
// node of one graph instance, turned into KeyboardShortcutPressed events on
// the current graph processor's queue.
//
// A listener thread polls the held keys of the X display every 5 ms. A
// change of the held keys counts once 16 ms have passed since the last one
// that counted (keys pressed together are taken together); when it adds a
// key and the held keys build a registered shortcut string
// (shortcut_strings.h), the shortcut fires. A continuous shortcut fires
// again every 100 ms for as long as the held keys still build its string.
//
// The manager keeps the processor slot, not a processor: it always posts to
// the processor installed at the moment, or to none. Its table outlives stop
// and start.
//
// Threads: every method may be called from any thread. At most one listener
// polls at a time: a listener started after a stop begins once the old
// thread's last pass is over, while the start itself returns at once (its
// caller holds the manager's slot). Lock order: the shortcut table, then
// the processor slot, then the continuous entries; the running flag is never
// held with another lock.
//
// A display that goes away ends the listener, not the process: one line is
// logged, the flag is cleared, and a later start connects again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "graph/executor/graph_processor.h"
#include "graph/keyboard_manager/shortcut_strings.h"
#include "runtime/guarded.h"

namespace lumisk {

struct KeyboardManagerInner;

class GraphKeyboardManager {
 public:
  using Clock = std::chrono::steady_clock;
  using ProcessorSlot = Shared<std::optional<GraphProcessor>>;

  static constexpr std::chrono::milliseconds kPollInterval{5};
  static constexpr std::chrono::milliseconds kSettle{16};
  static constexpr std::chrono::milliseconds kRepeat{100};

  struct Binding {
    std::string node_id;
    std::string instance_id;
    bool continuous = false;
  };

  explicit GraphKeyboardManager(ProcessorSlot processor_state);
  // Ends the listener and waits for it (at most one pass).
  ~GraphKeyboardManager();
  GraphKeyboardManager(GraphKeyboardManager&&) noexcept;
  GraphKeyboardManager& operator=(GraphKeyboardManager&&) noexcept;
  GraphKeyboardManager(const GraphKeyboardManager&) = delete;
  GraphKeyboardManager& operator=(const GraphKeyboardManager&) = delete;

  // Starts the listener unless it runs; returns at once. Fails only when no
  // thread can be made ("failed to spawn thread"), leaving it not running.
  std::expected<void, std::string> start();
  // Clears the running flag; the listener ends at its next pass.
  void stop();
  // False also once a listener that could not open the display, or lost it,
  // has ended.
  bool is_running() const;

  // Binds `shortcut` to the node, replacing an earlier binding of the string.
  void register_shortcut(const std::string& node_id, const std::string& instance_id, const std::string& shortcut,
                         bool continuous);
  // Removes the shortcuts bound to that node of that instance.
  void unregister_shortcut(const std::string& node_id, const std::string& instance_id);
  void clear_all_shortcuts();
  std::map<std::string, Binding> shortcuts() const;

  // The listener's decisions, one call per pass: what the thread runs on
  // the reader's snapshots, and tests on scripted ones.
  class Listener {
   public:
    Listener(const GraphKeyboardManager& manager, Clock::time_point started);
    Listener(std::shared_ptr<KeyboardManagerInner> inner, Clock::time_point started);
    void pass(const KeySnapshot& snapshot, Clock::time_point now);

   private:
    void press(const std::string& shortcut, Clock::time_point now);
    void release(const KeySnapshot& snapshot);
    void repeat(const KeySnapshot& snapshot, Clock::time_point now);

    std::shared_ptr<KeyboardManagerInner> m_inner;
    KeySnapshot m_previous;
    Clock::time_point m_last_change;
  };

 private:
  std::shared_ptr<KeyboardManagerInner> m_inner;
};

}  // namespace lumisk
