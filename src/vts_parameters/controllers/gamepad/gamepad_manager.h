// The gamepad monitor: one polling thread (GamepadState::monitor) that owns
// the gamepad input layer, keeps the pad records in GamepadState current,
// emits the five gamepad events and, when injection is on, sends the
// selected pad's twenty values to VTube Studio on every pass (about every
// 16 ms).
//
// Threads: start_monitoring may be called from any thread; the helpers below
// are called on the monitor thread (and by tests) and take the state's lock
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/gamepad/gamepad_input.h"
#include "vts_parameters/controllers/gamepad/gamepad_state.h"

namespace lumisk {

enum class VtsIntegration { Off, On };

inline constexpr std::string_view kGamepadListChanged = "gamepad-list-changed";
inline constexpr std::string_view kGamepadConnected = "gamepad-connected";
inline constexpr std::string_view kGamepadDisconnected = "gamepad-disconnected";
inline constexpr std::string_view kGamepadButtonChanged = "gamepad-button-changed";
inline constexpr std::string_view kGamepadAxisChanged = "gamepad-axis-changed";

class GamepadManager {
 public:
  GamepadManager(AppHandle app_handle, Shared<GamepadState> state, VtsIntegration vts_integration,
                 GamepadInputFactory input = create_sdl_gamepad_layer);

  // Returns at once. With no monitor running it starts one on the state's
  // polling thread; a running one is kept, and a start with injection turns
  // injection on for it. A thread that cannot be created leaves the monitor
  // stopped and throws.
  void start_monitoring() &&;

  // Passes end with this pause.
  static constexpr int kPassPauseMs = 16;

 private:
  AppHandle m_app;
  Shared<GamepadState> m_state;
  VtsIntegration m_vts;
  GamepadInputFactory m_input;
};

// The program's name of a button or axis; "Unknown" for controls that no
// record holds.
std::string_view button_name(PadButton button);
std::string_view axis_name(PadAxis axis);

// The record of one pad from the layer's current view of it.
GamepadData create_gamepad_data(GamepadInputLayer& layer, const PadDescription& pad);

// Stores an event's value in the pad's record when it holds the control and
// emits the change event under the lock; anything not found is dropped.
void update_button_state(const Shared<GamepadState>& state, const AppHandle& app, std::uint32_t pad,
                         std::string_view button, bool pressed, float value);
void update_axis_state(const Shared<GamepadState>& state, const AppHandle& app, std::uint32_t pad,
                       std::string_view axis, float value);

// Sends the selected pad's values when that pad has a connected record.
void inject_vts_parameters_for_connected_gamepads(const Shared<GamepadState>& state, const AppHandle& app);

}  // namespace lumisk
