// The SDL2 game-controller layer. SDL keeps one process-wide joystick
// subsystem and one event queue, so only one layer exists at a time: a new
// one waits until the previous one is dropped (a retired monitor thread ends
// within one pass).
//
// SDL2 is opened when the first layer is made rather than linked: linked, it
// and the libraries it needs would be loaded, and their symbols looked up, at
// every start of the program, gamepads in use or not.
#include <SDL.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "runtime/shared_library.h"
#include "vts_parameters/controllers/gamepad/gamepad_input.h"

namespace lumisk {
namespace {

constexpr Uint32 kSubsystems = SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
// SDL controller triggers count 0 to 32767, sticks -32768 to 32767.
constexpr float kAxisRange = 32767.0f;

// The SDL functions the layer calls.
#define SDL_FUNCTIONS(X)                                      \
  X(SetHint, SDL_SetHint)                                     \
  X(InitSubSystem, SDL_InitSubSystem)                         \
  X(QuitSubSystem, SDL_QuitSubSystem)                         \
  X(GetError, SDL_GetError)                                   \
  X(PumpEvents, SDL_PumpEvents)                               \
  X(FlushEvents, SDL_FlushEvents)                             \
  X(PollEvent, SDL_PollEvent)                                 \
  X(NumJoysticks, SDL_NumJoysticks)                           \
  X(IsGameController, SDL_IsGameController)                   \
  X(GameControllerOpen, SDL_GameControllerOpen)               \
  X(GameControllerClose, SDL_GameControllerClose)             \
  X(GameControllerGetAttached, SDL_GameControllerGetAttached) \
  X(GameControllerGetAxis, SDL_GameControllerGetAxis)         \
  X(GameControllerGetButton, SDL_GameControllerGetButton)     \
  X(GameControllerGetJoystick, SDL_GameControllerGetJoystick) \
  X(GameControllerHasAxis, SDL_GameControllerHasAxis)         \
  X(GameControllerHasButton, SDL_GameControllerHasButton)     \
  X(GameControllerMapping, SDL_GameControllerMapping)         \
  X(GameControllerName, SDL_GameControllerName)               \
  X(JoystickCurrentPowerLevel, SDL_JoystickCurrentPowerLevel) \
  X(JoystickGetGUID, SDL_JoystickGetGUID)                     \
  X(JoystickInstanceID, SDL_JoystickInstanceID)               \
  X(free, SDL_free)
LUMISK_LIBRARY_TABLE(SdlFunctions, "SDL2", "libSDL2-2.0.so.0", SDL_FUNCTIONS);
#undef SDL_FUNCTIONS

// SDL2, opened once and kept: its subsystems and event queue are the
// process's. Never destroyed, like the owner below: a monitor thread may still
// call through it while the process exits.
std::expected<const SdlFunctions*, std::string> sdl_functions() {
  const auto& loaded = opened_library<SdlFunctions>();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// Never destroyed: a monitor thread may still hold it while the process exits.
std::mutex& layer_owner() {
  static std::mutex* const owner = new std::mutex;
  return *owner;
}

std::optional<SDL_GameControllerButton> sdl_button(PadButton button) {
  switch (button) {
    case PadButton::South:
      return SDL_CONTROLLER_BUTTON_A;
    case PadButton::East:
      return SDL_CONTROLLER_BUTTON_B;
    case PadButton::North:
      return SDL_CONTROLLER_BUTTON_Y;
    case PadButton::West:
      return SDL_CONTROLLER_BUTTON_X;
    case PadButton::LeftBumper:
      return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case PadButton::RightBumper:
      return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case PadButton::Select:
      return SDL_CONTROLLER_BUTTON_BACK;
    case PadButton::Start:
      return SDL_CONTROLLER_BUTTON_START;
    case PadButton::Mode:
      return SDL_CONTROLLER_BUTTON_GUIDE;
    case PadButton::LeftThumb:
      return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case PadButton::RightThumb:
      return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case PadButton::DPadUp:
      return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case PadButton::DPadDown:
      return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case PadButton::DPadLeft:
      return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case PadButton::DPadRight:
      return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    default:
      return std::nullopt;  // triggers are axes in SDL; C and Z do not exist there
  }
}

PadButton pad_button(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B:
      return PadButton::East;
    case SDL_CONTROLLER_BUTTON_Y:
      return PadButton::North;
    case SDL_CONTROLLER_BUTTON_X:
      return PadButton::West;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return PadButton::LeftBumper;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return PadButton::RightBumper;
    case SDL_CONTROLLER_BUTTON_BACK:
      return PadButton::Select;
    case SDL_CONTROLLER_BUTTON_START:
      return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_GUIDE:
      return PadButton::Mode;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return PadButton::LeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return PadButton::RightThumb;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return PadButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return PadButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return PadButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return PadButton::DPadRight;
    default:
      return PadButton::Unknown;
  }
}

std::optional<SDL_GameControllerAxis> sdl_axis(PadAxis axis) {
  switch (axis) {
    case PadAxis::LeftStickX:
      return SDL_CONTROLLER_AXIS_LEFTX;
    case PadAxis::LeftStickY:
      return SDL_CONTROLLER_AXIS_LEFTY;
    case PadAxis::RightStickX:
      return SDL_CONTROLLER_AXIS_RIGHTX;
    case PadAxis::RightStickY:
      return SDL_CONTROLLER_AXIS_RIGHTY;
    case PadAxis::LeftZ:
      return SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case PadAxis::RightZ:
      return SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    default:
      return std::nullopt;  // SDL reports the D-pad as buttons
  }
}

PadAxis pad_axis(Uint8 axis) {
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
      return PadAxis::LeftStickX;
    case SDL_CONTROLLER_AXIS_LEFTY:
      return PadAxis::LeftStickY;
    case SDL_CONTROLLER_AXIS_RIGHTX:
      return PadAxis::RightStickX;
    case SDL_CONTROLLER_AXIS_RIGHTY:
      return PadAxis::RightStickY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      return PadAxis::LeftZ;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      return PadAxis::RightZ;
    default:
      return PadAxis::Unknown;
  }
}

// SDL's raw axis value in the layer's range: sticks -1 to 1 with Y up
// positive (SDL counts Y down), triggers 0 to 1.
float axis_value(SDL_GameControllerAxis axis, Sint16 raw) {
  float value = std::clamp(static_cast<float>(raw) / kAxisRange, -1.0f, 1.0f);
  // Subtracted rather than negated: a centred stick's -0.0 would reach the
  // records, the events and VTube Studio as "-0.0".
  if (axis == SDL_CONTROLLER_AXIS_LEFTY || axis == SDL_CONTROLLER_AXIS_RIGHTY) value = 0.0f - value;
  return value;
}

class SdlGamepadLayer final : public GamepadInputLayer {
 public:
  SdlGamepadLayer(const SdlFunctions& sdl, std::unique_lock<std::mutex> owner)
      : m_sdl(sdl), m_owner(std::move(owner)) {}
  ~SdlGamepadLayer() override {
    for (auto& [id, controller] : m_controllers) m_sdl.GameControllerClose(controller);
    m_sdl.QuitSubSystem(kSubsystems);
  }
  SdlGamepadLayer(const SdlGamepadLayer&) = delete;
  SdlGamepadLayer& operator=(const SdlGamepadLayer&) = delete;

  // Opens every device SDL already knows as a game controller. The device
  // events queued before now are dropped: the pads present belong to the
  // initial scan, not to a connection, and events left over from an
  // earlier layer (while something else kept SDL up) name pads that this
  // layer never saw.
  void open_present() {
    m_sdl.PumpEvents();
    m_sdl.FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    for (int index = 0; index < m_sdl.NumJoysticks(); ++index) open_index(index);
  }

  std::vector<PadDescription> connected_pads() override {
    std::vector<PadDescription> out;
    for (const auto& [id, controller] : m_controllers) {
      auto description = describe(id, controller);
      if (description.connected) out.push_back(std::move(description));
    }
    return out;
  }

  std::optional<PadDescription> pad(std::uint32_t id) override {
    auto* controller = find(id);
    if (controller == nullptr) return std::nullopt;
    return describe(id, controller);
  }

  std::optional<PadEvent> next_event() override {
    while (m_pending.empty()) {
      SDL_Event event;
      if (m_sdl.PollEvent(&event) == 0) return std::nullopt;
      translate(event);
    }
    auto event = m_pending.front();
    m_pending.pop_front();
    return event;
  }

  std::optional<PadButtonData> button(std::uint32_t id, PadButton button) override {
    auto* controller = find(id);
    if (controller == nullptr) return std::nullopt;
    if (button == PadButton::LeftTrigger || button == PadButton::RightTrigger) {
      const auto axis =
          button == PadButton::LeftTrigger ? SDL_CONTROLLER_AXIS_TRIGGERLEFT : SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
      if (m_sdl.GameControllerHasAxis(controller, axis) != SDL_TRUE) return std::nullopt;
      const float value = axis_value(axis, m_sdl.GameControllerGetAxis(controller, axis));
      return PadButtonData{value, value > kTriggerPressed};
    }
    const auto sdl = sdl_button(button);
    if (!sdl || m_sdl.GameControllerHasButton(controller, *sdl) != SDL_TRUE) return std::nullopt;
    const bool pressed = m_sdl.GameControllerGetButton(controller, *sdl) != 0;
    return PadButtonData{pressed ? 1.0f : 0.0f, pressed};
  }

  float axis(std::uint32_t id, PadAxis axis) override {
    auto* controller = find(id);
    const auto sdl = sdl_axis(axis);
    if (controller == nullptr || !sdl || m_sdl.GameControllerHasAxis(controller, *sdl) != SDL_TRUE) return 0.0f;
    return axis_value(*sdl, m_sdl.GameControllerGetAxis(controller, *sdl));
  }

  bool has_axis(std::uint32_t id, PadAxis axis) override {
    auto* controller = find(id);
    const auto sdl = sdl_axis(axis);
    return controller != nullptr && sdl && m_sdl.GameControllerHasAxis(controller, *sdl) == SDL_TRUE;
  }

  PadPower power(std::uint32_t id) override {
    auto* controller = find(id);
    if (controller == nullptr) return {};
    // SDL2 reports levels only, never charging.
    switch (m_sdl.JoystickCurrentPowerLevel(m_sdl.GameControllerGetJoystick(controller))) {
      case SDL_JOYSTICK_POWER_WIRED:
        return {PadPower::Kind::Wired, 100};
      case SDL_JOYSTICK_POWER_FULL:
        return {PadPower::Kind::Discharging, 100};
      case SDL_JOYSTICK_POWER_MEDIUM:
        return {PadPower::Kind::Discharging, 70};
      case SDL_JOYSTICK_POWER_LOW:
        return {PadPower::Kind::Discharging, 20};
      case SDL_JOYSTICK_POWER_EMPTY:
        return {PadPower::Kind::Discharging, 5};
      default:
        return {};
    }
  }

 private:
  SDL_GameController* find(std::uint32_t id) const {
    auto it = m_controllers.find(id);
    return it == m_controllers.end() ? nullptr : it->second;
  }

  // The instance id of the controller opened, or nothing.
  std::optional<std::uint32_t> open_index(int index) {
    if (m_sdl.IsGameController(index) != SDL_TRUE) return std::nullopt;
    SDL_GameController* controller = m_sdl.GameControllerOpen(index);
    if (controller == nullptr) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(m_sdl.JoystickInstanceID(m_sdl.GameControllerGetJoystick(controller)));
    if (m_controllers.contains(id)) {
      m_sdl.GameControllerClose(controller);  // SDL counted a second open of the same device
      return std::nullopt;
    }
    m_controllers.emplace(id, controller);
    return id;
  }

  PadDescription describe(std::uint32_t id, SDL_GameController* controller) const {
    PadDescription out;
    out.id = id;
    const char* name = m_sdl.GameControllerName(controller);
    out.name = name != nullptr ? name : "";
    out.connected = m_sdl.GameControllerGetAttached(controller) == SDL_TRUE;
    // SDL's drivers that lay out a pad themselves (its HIDAPI drivers, its
    // virtual pads, ...) mark the GUID with their signature in byte 14;
    // devices without one are mapped from SDL's database or a hint.
    const SDL_JoystickGUID guid = m_sdl.JoystickGetGUID(m_sdl.GameControllerGetJoystick(controller));
    char* mapping = m_sdl.GameControllerMapping(controller);
    if (guid.data[14] != 0) {
      out.mapping_source = "Driver";
    } else if (mapping != nullptr) {
      out.mapping_source = "SdlMappings";
    } else {
      out.mapping_source = "None";
    }
    m_sdl.free(mapping);
    return out;
  }

  void translate(const SDL_Event& event) {
    PadEvent out;
    switch (event.type) {
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        out.kind =
            event.type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonPressed : PadEvent::Kind::ButtonReleased;
        out.pad = static_cast<std::uint32_t>(event.cbutton.which);
        out.button = pad_button(event.cbutton.button);
        m_pending.push_back(out);
        return;
      case SDL_CONTROLLERAXISMOTION: {
        out.pad = static_cast<std::uint32_t>(event.caxis.which);
        const auto axis = static_cast<SDL_GameControllerAxis>(event.caxis.axis);
        out.value = axis_value(axis, event.caxis.value);
        // A trigger is an axis and an analog button at once.
        if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
          PadEvent changed = out;
          changed.kind = PadEvent::Kind::ButtonChanged;
          changed.button = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? PadButton::LeftTrigger : PadButton::RightTrigger;
          m_pending.push_back(changed);
        }
        out.kind = PadEvent::Kind::AxisChanged;
        out.axis = pad_axis(event.caxis.axis);
        m_pending.push_back(out);
        return;
      }
      case SDL_CONTROLLERDEVICEADDED: {
        const auto id = open_index(event.cdevice.which);
        if (!id) return;  // not a game controller, or already open
        out.kind = PadEvent::Kind::Connected;
        out.pad = *id;
        m_pending.push_back(out);
        return;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        out.kind = PadEvent::Kind::Disconnected;
        out.pad = static_cast<std::uint32_t>(event.cdevice.which);
        // SDL may report one removal more than once; only a pad this layer
        // had open leaves.
        auto it = m_controllers.find(out.pad);
        if (it == m_controllers.end()) return;
        m_sdl.GameControllerClose(it->second);
        m_controllers.erase(it);
        m_pending.push_back(out);
        return;
      }
      default:
        return;  // joystick-level and other events: the controller events above carry what matters
    }
  }

  const SdlFunctions& m_sdl;
  std::unique_lock<std::mutex> m_owner;
  std::map<std::uint32_t, SDL_GameController*> m_controllers;
  std::deque<PadEvent> m_pending;
};

}  // namespace

std::expected<std::unique_ptr<GamepadInputLayer>, std::string> create_sdl_gamepad_layer() {
  auto loaded = sdl_functions();
  if (!loaded) return std::unexpected(loaded.error());
  const SdlFunctions& sdl = **loaded;
  std::unique_lock owner(layer_owner());
  // The process keeps its own signal handling; with no window of ours
  // focused, pads must still report.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (sdl.InitSubSystem(kSubsystems) != 0) return std::unexpected(std::string(sdl.GetError()));
  auto layer = std::make_unique<SdlGamepadLayer>(sdl, std::move(owner));
  layer->open_present();
  return layer;
}

}  // namespace lumisk
