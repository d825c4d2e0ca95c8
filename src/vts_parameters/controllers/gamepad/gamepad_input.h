// The gamepad input layer: what the monitor needs of the machine's game
// controllers. The SDL2 game-controller layer is the real one; tests may
// hand the monitor a scripted layer instead.
//
// Threads: a layer is created, used and dropped on the one monitor thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumisk {

// The analog trigger buttons count as pressed past this depth, on the poll
// as on the event path.
inline constexpr float kTriggerPressed = 0.05f;

// Controls by position; the monitor gives them the program's names.
enum class PadButton {
  South,
  East,
  North,
  West,
  LeftBumper,
  RightBumper,
  LeftTrigger,
  RightTrigger,
  Select,
  Start,
  Mode,
  LeftThumb,
  RightThumb,
  DPadUp,
  DPadDown,
  DPadLeft,
  DPadRight,
  C,
  Z,
  Unknown,
};

enum class PadAxis { LeftStickX, LeftStickY, RightStickX, RightStickY, LeftZ, RightZ, DPadX, DPadY, Unknown };

struct PadPower {
  enum class Kind { Unknown, Wired, Discharging, Charging, Charged };
  Kind kind = Kind::Unknown;
  std::uint8_t level = 0;  // 0 to 100, for Discharging and Charging
};

struct PadDescription {
  std::uint32_t id = 0;
  std::string name;
  std::string mapping_source;  // "SdlMappings", "Driver" or "None"
  bool connected = false;
};

struct PadButtonData {
  float value = 0.0f;
  bool pressed = false;
};

struct PadEvent {
  enum class Kind {
    ButtonPressed,
    ButtonRepeated,
    ButtonReleased,
    ButtonChanged,
    AxisChanged,
    Connected,
    Disconnected,
    Other
  };
  Kind kind = Kind::Other;
  std::uint32_t pad = 0;
  PadButton button = PadButton::Unknown;
  PadAxis axis = PadAxis::Unknown;
  float value = 0.0f;
};

class GamepadInputLayer {
 public:
  virtual ~GamepadInputLayer() = default;
  // The pads the layer reports as connected, in its own order.
  virtual std::vector<PadDescription> connected_pads() = 0;
  // One pad the layer knows, or nothing.
  virtual std::optional<PadDescription> pad(std::uint32_t id) = 0;
  // The next pending event, without blocking.
  virtual std::optional<PadEvent> next_event() = 0;
  // Absent when the pad has no such button.
  virtual std::optional<PadButtonData> button(std::uint32_t id, PadButton button) = 0;
  // 0 when the pad has no such axis.
  virtual float axis(std::uint32_t id, PadAxis axis) = 0;
  virtual bool has_axis(std::uint32_t id, PadAxis axis) = 0;
  virtual PadPower power(std::uint32_t id) = 0;
};

// Creates a layer, or fails with the layer's error text.
using GamepadInputFactory = std::function<std::expected<std::unique_ptr<GamepadInputLayer>, std::string>()>;

// The SDL2 game-controller layer: the pads SDL opens as game controllers,
// numbered by SDL's instance id.
std::expected<std::unique_ptr<GamepadInputLayer>, std::string> create_sdl_gamepad_layer();

}  // namespace lumisk
