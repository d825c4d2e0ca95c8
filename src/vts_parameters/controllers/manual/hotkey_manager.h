// The global hotkey listener of the custom controllers: a thread that polls
// the keyboard state of the whole X display.
//
// Threads: every method may be called from any thread; callers serialise
// start and stop through the shared slot that holds the manager.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/manual/controller_state.h"

namespace lumisk {

class HotkeyManager {
 public:
  HotkeyManager(AppHandle app, Shared<CustomParameterControllerState> controllers);
  // Stops the polling thread and waits for it (at most one poll).
  ~HotkeyManager();
  HotkeyManager(HotkeyManager&&) noexcept;
  HotkeyManager& operator=(HotkeyManager&&) noexcept;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Starts the polling thread unless running; returns at once.
  std::expected<void, std::string> start();
  // Clears the running flag; the thread ends at its next poll.
  std::expected<void, std::string> stop();
  bool is_running() const;

  // Polls between two reads of the key state.
  static constexpr int kPollIntervalMs = 16;

  struct Inner;

 private:
  std::shared_ptr<Inner> m_inner;
};

}  // namespace lumisk
