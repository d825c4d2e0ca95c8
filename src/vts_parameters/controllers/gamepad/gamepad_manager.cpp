/*
 * Keeps a record per connected pad in the shared GamepadState and tells the page of button, axis
 * and connection changes. start_monitoring() begins a single background run, which creates the
 * input layer, scans for pads, then repeats a pass: wait, drain the events, poll, and inject the
 * selected pad when asked. Events add and remove records, while the poll only updates those
 * already there, so the scan and the drain come before it. The state's lock guards the records
 * shared with the commands; the layer stays on the monitor thread.
 */
#include "vts_parameters/controllers/gamepad/gamepad_manager.h"

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <expected>
#include <system_error>
#include <utility>

#include "json/text_forms.h"
#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/thread_name.h"
#include "vts_parameters/controllers/gamepad/gamepad_parameters.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

struct NamedButton {
  PadButton button;
  std::string_view name;
  // Whether the poll reads it: Mode, C and Z change only through events.
  bool polled;
};

// The nineteen buttons every record holds, in creation order; the poll
// reads the sixteen marked ones in the same order.
constexpr std::array<NamedButton, 19> kButtons{{
    {PadButton::South, "A", true},
    {PadButton::East, "B", true},
    {PadButton::North, "Y", true},
    {PadButton::West, "X", true},
    {PadButton::LeftBumper, "LB", true},
    {PadButton::RightBumper, "RB", true},
    {PadButton::LeftTrigger, "LT", true},
    {PadButton::RightTrigger, "RT", true},
    {PadButton::Select, "Select", true},
    {PadButton::Start, "Start", true},
    {PadButton::Mode, "Mode", false},
    {PadButton::LeftThumb, "L3", true},
    {PadButton::RightThumb, "R3", true},
    {PadButton::DPadUp, "DPadUp", true},
    {PadButton::DPadDown, "DPadDown", true},
    {PadButton::DPadLeft, "DPadLeft", true},
    {PadButton::DPadRight, "DPadRight", true},
    {PadButton::C, "C", false},
    {PadButton::Z, "Z", false},
}};

struct NamedAxis {
  PadAxis axis;
  std::string_view name;
};

// The axes every record holds and the poll reads. The trigger axes are left out: the poll sees
// triggers as the buttons LT and RT, and their axis records change only through events.
constexpr std::array<NamedAxis, 4> kStickAxes{{{PadAxis::LeftStickX, "LeftStickX"},
                                               {PadAxis::LeftStickY, "LeftStickY"},
                                               {PadAxis::RightStickX, "RightStickX"},
                                               {PadAxis::RightStickY, "RightStickY"}}};

// The poll ignores smaller moves, so stick noise does not flood the page.
constexpr float kPollTolerance = 0.01f;
// Analog values of the event path: every button but the triggers counts as
// pressed past 0.5.
constexpr float kButtonPressed = 0.5f;

// Widening is exact, so 0.1f goes out as the double nearest to its float value, about
// 0.10000000149, and not as 0.1.
Json widened(float value) { return json::write_f64(static_cast<double>(value)); }

Json button_changed_payload(const std::string& pad, std::string_view button, bool pressed, float value) {
  Json::object_t out;
  out.reserve(4);
  out.emplace_back("button", std::string(button));
  out.emplace_back("gamepadId", pad);
  out.emplace_back("pressed", pressed);
  out.emplace_back("value", widened(value));
  return Json(std::move(out));
}

Json axis_changed_payload(const std::string& pad, std::string_view axis, float value) {
  Json::object_t out;
  out.reserve(3);
  out.emplace_back("axis", std::string(axis));
  out.emplace_back("gamepadId", pad);
  out.emplace_back("value", widened(value));
  return Json(std::move(out));
}

// The level is a percentage, absent when unknown; the flag is true for Charging and Charged.
// Discharging at 40 gives {40, false}, Charging at 40 gives {40, true}. Wired and Charged ignore
// `level` and report 100.
PowerInfo power_info(const PadPower& power) {
  switch (power.kind) {
    case PadPower::Kind::Unknown:
      return {std::nullopt, false};
    case PadPower::Kind::Wired:
      return {100.0f, false};
    case PadPower::Kind::Discharging:
      return {static_cast<float>(power.level), false};
    case PadPower::Kind::Charging:
      return {static_cast<float>(power.level), true};
    case PadPower::Kind::Charged:
      return {100.0f, true};
  }
  return {};
}

// Copies the list under the lock and sends it afterwards. It takes the lock itself, so a caller
// must have released its own hold first. A failed send is dropped.
void emit_pad_list(const Shared<GamepadState>& state, const AppHandle& app) {
  auto list = state->with([](GamepadState& s) { return s.gamepad_list(); });
  (void)app.emit(kGamepadListChanged, gamepad_list_json(list));
}

// Serves the scan's log line only. A trigger button counts as soon as the pad has it, even at
// rest; an axis counts only while it reads other than 0.
bool has_trigger_support(GamepadInputLayer& layer, std::uint32_t id) {
  return layer.button(id, PadButton::LeftTrigger) || layer.button(id, PadButton::RightTrigger) ||
         layer.axis(id, PadAxis::LeftZ) != 0.0f || layer.axis(id, PadAxis::RightZ) != 0.0f;
}

// The body of one run. It is moved into the thread's closure and used once, since run() drops the
// factory at its end.
class MonitorThread {
 public:
  MonitorThread(AppHandle app, Shared<GamepadState> state, GamepadInputFactory input)
      : m_app(std::move(app)), m_state(std::move(state)), m_input(std::move(input)) {}

  void run(const PollingThread::Run& run) {
    // Starts as true so that an exception, which skips the assignment, counts as the monitor
    // ending by itself.
    bool ended_by_itself = true;
    try {
      ended_by_itself = monitor(run);
    } catch (const std::exception& e) {
      log_error("Gamepad monitoring failed: {}", e.what());
    }
    // The layer is already gone, destroyed as monitor() returned or unwound. Dropping the factory
    // here also frees whatever it holds before the run is given up.
    m_input = nullptr;
    // A monitor that gave up says so: the next start begins a new one.
    if (ended_by_itself) run.give_up();
  }

 private:
  // True when the monitor ended by itself, false when it was stopped.
  bool monitor(const PollingThread::Run& run) {
    log("Starting gamepad monitoring thread");
    auto created = m_input();
    if (!created) {
      log_error("Failed to initialize gamepad system: {}", created.error());
      return true;
    }
    // `created` owns the layer for the whole loop, so every way out of this function destroys it
    // on this thread.
    auto& layer = **created;
    log("Gamepad input layer started (SDL2 game controllers)");
    // The scan holds the lock until it returns; emit_pad_list() takes it again, so the two stay
    // separate calls.
    initial_scan(layer);
    emit_pad_list(m_state, m_app);

    // Each pass ends with its pause; a stop ends the pause at once.
    TickSchedule passes(std::chrono::milliseconds(GamepadManager::kPassPauseMs), CatchUp::Pause);
    while (true) {
      if (!run.wait_until(passes.next())) {
        log("Stopping gamepad monitoring");
        return false;
      }
      // Read anew in each pass, so a start that asks for injection while the monitor runs takes
      // effect without a new thread.
      const bool inject = m_state->with([](GamepadState& s) { return s.vts_integration; });
      // Events go first: a press and release that both fall between two passes still reach the
      // page, and a pad that just connected has its record before the poll looks for it. Injection
      // comes last and so sends this pass's values.
      drain_events(layer);
      poll(layer);
      if (inject) inject_vts_parameters_for_connected_gamepads(m_state, m_app);
    }
  }

  void initial_scan(GamepadInputLayer& layer) {
    // Held for the whole scan, so no command sees the list half filled. Clearing removes what an
    // earlier run left; the selection is kept and works again if a pad with that id is found.
    auto s = m_state->lock();
    s->gamepads.clear();
    log("Scanning for gamepads...");
    std::size_t count = 0;
    for (const auto& pad : layer.connected_pads()) {
      ++count;
      log("Found gamepad: {} - {} (mapping: {})", pad.id, pad.name, pad.mapping_source);
      log_line(has_trigger_support(layer, pad.id) ? "  Trigger support: Available"
                                                  : "  Trigger support: Limited or none");
      auto data = create_gamepad_data(layer, pad);
      s->gamepads.insert_or_assign(data.id, std::move(data));
    }
    log("Initial scan found {} gamepads", count);
    if (count == 0) {
      log("No gamepads detected initially. Waiting for connections...");
      log("If you have controllers connected, try unplugging and replugging them.");
    }
  }

  // Empties the queue in each pass, so no backlog builds up from one pass to the next.
  void drain_events(GamepadInputLayer& layer) {
    while (auto event = layer.next_event()) handle(layer, *event);
  }

  void handle(GamepadInputLayer& layer, const PadEvent& event) {
    using Kind = PadEvent::Kind;
    switch (event.kind) {
      case Kind::ButtonPressed:
        if (event.button == PadButton::Select || event.button == PadButton::Start || event.button == PadButton::Mode)
          log("System button pressed: {}", button_name(event.button));
        // Digital events carry fixed values, 1 for a press and 0 for a release; the event's own
        // value is not used.
        update_button_state(m_state, m_app, event.pad, button_name(event.button), true, 1.0f);
        return;
      case Kind::ButtonReleased:
        update_button_state(m_state, m_app, event.pad, button_name(event.button), false, 0.0f);
        return;
      case Kind::ButtonChanged: {
        const bool trigger = event.button == PadButton::LeftTrigger || event.button == PadButton::RightTrigger;
        // The comparison is strict. A value of 0.2 presses a trigger (above 0.05) but no other
        // button, and exactly 0.5 is still not pressed.
        const bool pressed = event.value > (trigger ? kTriggerPressed : kButtonPressed);
        update_button_state(m_state, m_app, event.pad, button_name(event.button), pressed, event.value);
        return;
      }
      case Kind::AxisChanged:
        // Axes without a name, such as DPadX, become "Unknown". No record holds an axis of that
        // name, so the update drops them.
        update_axis_state(m_state, m_app, event.pad, axis_name(event.axis), event.value);
        return;
      case Kind::Connected: {
        auto pad = layer.pad(event.pad);
        // The pad may be gone again by the time its event is handled; then no record is made and
        // nothing is sent.
        if (!pad || !pad->connected) return;
        log("Gamepad {} connected: {}", pad->id, pad->name);
        auto data = create_gamepad_data(layer, *pad);
        // The payload is written before the record moves into the map, since `data` is empty of
        // its contents afterwards.
        Json payload = json::write(data);
        m_state->with([&](GamepadState& s) { s.gamepads.insert_or_assign(data.id, std::move(data)); });
        (void)m_app.emit(kGamepadConnected, payload);
        emit_pad_list(m_state, m_app);
        return;
      }
      case Kind::Disconnected: {
        const std::string id = std::to_string(event.pad);
        log("Gamepad {} disconnected", id);
        // The selection is left alone. While no record has the selected id, injection finds
        // nothing and sends nothing.
        m_state->with([&](GamepadState& s) { s.gamepads.erase(id); });
        (void)m_app.emit(kGamepadDisconnected, Json(id));
        emit_pad_list(m_state, m_app);
        return;
      }
      // A repeat changes nothing: the press already stored the button as held.
      case Kind::ButtonRepeated:
      case Kind::Other:
        return;
    }
  }

  void poll(GamepadInputLayer& layer) {
    for (const auto& pad : layer.connected_pads()) {
      const std::string id = std::to_string(pad.id);
      // Taken once per pad, which lets commands in between two pads. It is held while the changes
      // are sent, so a record cannot be removed halfway through.
      auto s = m_state->lock();
      auto it = s->gamepads.find(id);
      // The poll never creates records; a pad without one waits for its Connected event.
      if (it == s->gamepads.end()) continue;
      GamepadData& record = it->second;
      // Updated without an event of its own; the page sees it with the next list or data it gets.
      record.powerInfo = power_info(layer.power(pad.id));
      for (const auto& [button, name, polled] : kButtons) {
        if (!polled) continue;
        auto now = layer.button(pad.id, button);
        // A button the pad does not report keeps its stored value instead of being reset to
        // released.
        if (!now || record.buttons.empty()) continue;
        auto stored = record.buttons.find(std::string(name));
        if (stored == record.buttons.end()) continue;
        // Compared with the stored value, not the previous reading, so slow drift still gets
        // through: from 0.500 a reading of 0.506 is ignored, and a later 0.512 is sent. A flip of
        // `pressed` passes at any size, as when a trigger goes from 0.048 to 0.052. What an event
        // already stored is not sent twice if the layer reads the same.
        if (now->pressed == stored->second.pressed && std::fabs(now->value - stored->second.value) <= kPollTolerance)
          continue;
        stored->second = {now->pressed, now->value};
        (void)m_app.emit(kGamepadButtonChanged, button_changed_payload(id, name, now->pressed, now->value));
        if (now->pressed && (name == "Select" || name == "Start"))
          log("System button {} = {}", name, json::display_f32(now->value));
      }
      for (const auto& [axis, name] : kStickAxes) {
        const float value = layer.axis(pad.id, axis);
        if (record.axes.empty()) continue;
        auto stored = record.axes.find(std::string(name));
        if (stored == record.axes.end() || std::fabs(value - stored->second.value) <= kPollTolerance) continue;
        stored->second.value = value;
        (void)m_app.emit(kGamepadAxisChanged, axis_changed_payload(id, name, value));
      }
    }
  }

  AppHandle m_app;
  Shared<GamepadState> m_state;
  GamepadInputFactory m_input;
};

}  // namespace

// Gives a copy, so the caller can go on using it after releasing the lock.
std::optional<GamepadData> GamepadState::get_gamepad_data(std::string_view id) const {
  auto it = gamepads.find(std::string(id));
  if (it == gamepads.end()) return std::nullopt;
  return it->second;
}

std::vector<GamepadInfo> GamepadState::gamepad_list() const {
  std::vector<GamepadInfo> out;
  out.reserve(gamepads.size());
  for (const auto& [id, data] : gamepads)
    out.push_back({data.id, data.name, data.connected, data.powerInfo, data.controllerType});
  return out;
}

// Used by the list command and the list event alike, so the page gets one form from both.
Json gamepad_list_json(const std::vector<GamepadInfo>& list) { return json::write(list); }

// "Unknown" is in no record, so an update under that name is silently dropped.
std::string_view button_name(PadButton button) {
  for (const auto& entry : kButtons) {
    if (entry.button == button) return entry.name;
  }
  return "Unknown";
}

std::string_view axis_name(PadAxis axis) {
  for (const auto& [a, name] : kStickAxes) {
    if (a == axis) return name;
  }
  // These names must match the axis names create_gamepad_data() stores, or trigger axis events
  // would find no record.
  if (axis == PadAxis::LeftZ) return "LeftTrigger";
  if (axis == PadAxis::RightZ) return "RightTrigger";
  return "Unknown";
}

// Reads the pad's full present state into a new record. The names entered here decide what can
// change later, because the poll and the event updates touch only entries that exist. It takes no
// lock and leaves storing the record to the caller.
GamepadData create_gamepad_data(GamepadInputLayer& layer, const PadDescription& pad) {
  GamepadData data;
  data.id = std::to_string(pad.id);
  data.name = pad.name;
  data.connected = pad.connected;
  // A button the pad lacks still gets an entry, with the default state.
  for (const auto& entry : kButtons) {
    auto state = layer.button(pad.id, entry.button);
    data.buttons.insert_or_assign(std::string(entry.name),
                                  state ? ButtonState{state->pressed, state->value} : ButtonState{});
  }
  for (const auto& [axis, name] : kStickAxes)
    data.axes.insert_or_assign(std::string(name), AxisState{layer.axis(pad.id, axis), std::string(name)});

  struct Trigger {
    PadAxis axis;
    std::string_view axis_name;
    PadButton button;
    std::string_view button_name;
  };
  for (const Trigger& t : {Trigger{PadAxis::LeftZ, "LeftTrigger", PadButton::LeftTrigger, "LT"},
                           Trigger{PadAxis::RightZ, "RightTrigger", PadButton::RightTrigger, "RT"}}) {
    const float z = layer.axis(pad.id, t.axis);
    // A trigger axis is entered only if the pad has it or it already reads other than 0, unlike
    // the sticks, which are always entered.
    if (z != 0.0f || layer.has_axis(pad.id, t.axis))
      data.axes.insert_or_assign(std::string(t.axis_name), AxisState{z, std::string(t.axis_name)});
    auto button = layer.button(pad.id, t.button);
    // Replaces the LT or RT entry of the loop above. The button's depth wins and the axis stands
    // in when there is no button: no button and an axis at 0.3 gives pressed at 0.3, while a
    // button at 0.04 gives not pressed at 0.04. The layer's own `pressed` is not used.
    const float depth = button ? button->value : z;
    data.buttons.insert_or_assign(std::string(t.button_name), ButtonState{depth > kTriggerPressed, depth});
  }
  data.powerInfo = power_info(layer.power(pad.id));
  data.controllerType = ControllerType::DirectInput;
  return data;
}

// The event path's counterpart to the poll, without its tolerance: each event for a known button
// is stored and sent, even if nothing changed. An unknown pad or button is ignored. The lock is
// held through the send, so the page is told in the order the values were stored.
void update_button_state(const Shared<GamepadState>& state, const AppHandle& app, std::uint32_t pad,
                         std::string_view button, bool pressed, float value) {
  const std::string id = std::to_string(pad);
  auto s = state->lock();
  auto record = s->gamepads.find(id);
  if (record == s->gamepads.end() || record->second.buttons.empty()) return;
  auto stored = record->second.buttons.find(std::string(button));
  if (stored == record->second.buttons.end()) return;
  stored->second = {pressed, value};
  (void)app.emit(kGamepadButtonChanged, button_changed_payload(id, button, pressed, value));
}

// Follows the same rules as update_button_state(), for the axes.
void update_axis_state(const Shared<GamepadState>& state, const AppHandle& app, std::uint32_t pad,
                       std::string_view axis, float value) {
  const std::string id = std::to_string(pad);
  auto s = state->lock();
  auto record = s->gamepads.find(id);
  if (record == s->gamepads.end() || record->second.axes.empty()) return;
  auto stored = record->second.axes.find(std::string(axis));
  if (stored == record->second.axes.end()) return;
  stored->second.value = value;
  (void)app.emit(kGamepadAxisChanged, axis_changed_payload(id, axis, value));
}

// Sends for the selected pad alone, and nothing if none is selected or its record is missing or
// not connected. The record is copied under the lock, so converting and sending do not hold up the
// commands. The result is dropped because the next pass sends again.
void inject_vts_parameters_for_connected_gamepads(const Shared<GamepadState>& state, const AppHandle& app) {
  auto selected = state->with([](GamepadState& s) -> std::optional<GamepadData> {
    if (!s.selected_gamepad_id) return std::nullopt;
    auto data = s.get_gamepad_data(*s.selected_gamepad_id);
    if (!data || !data->connected) return std::nullopt;
    return data;
  });
  if (!selected) return;
  const auto values = GamepadParameterDefinitions::gamepad_data_to_parameter_values(*selected);
  (void)emit_parameter_request(
      app, inject_request(values, {InjectType::InjectParameterData, false, InjectMode::Set, InjectValueForm::Full}));
}

GamepadManager::GamepadManager(AppHandle app_handle, Shared<GamepadState> state, VtsIntegration vts_integration,
                               GamepadInputFactory input)
    : m_app(std::move(app_handle)), m_state(std::move(state)), m_vts(vts_integration), m_input(std::move(input)) {}

// Callable only on an expiring manager, because a fresh start moves the input factory out of it.
void GamepadManager::start_monitoring() && {
  const bool vts = m_vts == VtsIntegration::On;
  // Under the state's lock: of two starts at once, one begins the monitor
  // and the other finds it running, and turns injection on when it asks for
  // it. The monitor takes the lock only once the start has returned.
  auto started = m_state->with([&](GamepadState& s) -> std::expected<PollingThread::Started, std::string> {
    // A running monitor keeps its own layer, and this call's factory goes unused. Injection can
    // only be turned on here, never off.
    if (s.monitor->is_running()) {
      if (vts) s.vts_integration = true;
      return PollingThread::Started::AlreadyRunning;
    }
    // A fresh run takes the caller's choice, which clears a true left by an earlier run. It is set
    // before the thread starts, so the first pass already reads it.
    s.vts_integration = vts;
    return s.monitor->start(
        [thread = MonitorThread(m_app, m_state, std::move(m_input))](const PollingThread::Run& run) mutable {
          name_this_thread("lumisk-gamepad");
          thread.run(run);
        });
  });
  // The system's own text, once, as the thread's constructor would throw it.
  if (!started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace lumisk
