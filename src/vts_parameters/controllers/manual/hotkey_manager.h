// The global hotkey listener of the custom controllers: a thread that polls
// the keyboard state of the whole X display every 16 ms, turns the held
// keys into a combination string ("Ctrl+a", "Alt+Ctrl+F4", "Ctrl+ ") and
// applies the key bindings of every active controller that match it.
//
// A combination acts once when it begins; while it is held it acts again at
// the first poll at which 100 ms have passed since its last action. On a
// repeat, Step controllers and value bindings do nothing.
//
// Threads: every method may be called from any thread; callers serialise
// start and stop through the shared slot that holds the manager. Lock
// order: the controller state, then the slot, then the running flag. The
// polling thread holds at most one lock at a time and none while it emits,
// but it needs the controller state to end a pass: `start` therefore never
// waits for the old thread (the new one does), since its callers hold the
// slot and a switch-off may hold the state while it waits for the slot.
//
// A display that goes away ends the polling thread, not the process: one
// line is logged, the flag is cleared, and a later start connects again.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_key_state.h"
#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/manual/controller_state.h"

namespace lumisk {

// A physical key: its X key code on the usual layout (Linux input code + 8),
// whatever characters the active layout puts on it.
using KeyId = KeyCode;

class HotkeyManager {
 public:
  using Clock = std::chrono::steady_clock;

  HotkeyManager(AppHandle app, Shared<CustomParameterControllerState> controllers);
  // Stops the polling thread and waits for it (at most one poll).
  ~HotkeyManager();
  HotkeyManager(HotkeyManager&&) noexcept;
  HotkeyManager& operator=(HotkeyManager&&) noexcept;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Starts the polling thread unless running; returns at once, also while an
  // old thread is still in its last poll.
  std::expected<void, std::string> start();
  // Clears the running flag; the thread ends at its next poll.
  std::expected<void, std::string> stop();
  bool is_running() const;

  // Polls between two reads of the key state.
  static constexpr int kPollIntervalMs = 16;
  // Least time between two actions of a held combination.
  static constexpr std::chrono::milliseconds kRepeatInterval{100};

  // The keys that have a name here, in the given order.
  static std::vector<KeyId> known_keys(const std::vector<KeyId>& keys);
  // Modifier names sorted ("Alt", "Ctrl", "Meta", "Shift"), then the other
  // keys' names in the given order, each name once, joined with "+"; "" for
  // no keys. Keys without a name are left out.
  static std::string build_key_combo_string(const std::vector<KeyId>& keys);

  // One poll's press and hold decision: a new combination acts at once, a
  // held one when its first non-modifier key last acted `repeat` or more ago.
  void handle_combo_keys(const std::vector<KeyId>& current, const std::vector<KeyId>& previous, Clock::time_point now,
                         std::chrono::milliseconds repeat);
  // Applies `combination` to every active controller: gated by conditions,
  // stored, injected, reported. Fails only when the inject cannot be emitted.
  std::expected<void, std::string> handle_key_combo_action(const std::string& combination, bool new_press);

  struct Inner;

 private:
  std::shared_ptr<Inner> m_inner;
};

}  // namespace lumisk
