// Shared pieces of the gamepad tests: a
// scripted input layer whose pads and events a test sets while the real
// monitor thread reads them.
#pragma once

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/command_table.h"
#include "json/json.h"
#include "runtime/command_table.h"
#include "runtime/guarded.h"
#include "vts_parameters/controllers/gamepad/gamepad_input.h"
#include "vts_parameters/controllers/gamepad/gamepad_state.h"

namespace lumisk::test {

struct ScriptedPad {
  PadDescription description;
  std::map<PadButton, PadButtonData> buttons;
  std::map<PadAxis, float> axes;  // an entry: the pad has the axis
  PadPower power;
};

// What a test and the scripted layer share.
struct PadScript {
  std::mutex mutex;
  std::map<std::uint32_t, ScriptedPad> pads;
  std::deque<PadEvent> events;
  int layers_created = 0;
  std::string failure;  // when set, creating a layer fails with it

  void set_axis(std::uint32_t pad, PadAxis axis, float value) {
    std::lock_guard lock(mutex);
    pads.at(pad).axes[axis] = value;
  }
  void push(PadEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};

class ScriptedLayer final : public GamepadInputLayer {
 public:
  explicit ScriptedLayer(std::shared_ptr<PadScript> script) : m_script(std::move(script)) {}

  std::vector<PadDescription> connected_pads() override {
    std::lock_guard lock(m_script->mutex);
    std::vector<PadDescription> out;
    for (const auto& [id, pad] : m_script->pads) {
      if (pad.description.connected) out.push_back(pad.description);
    }
    return out;
  }
  std::optional<PadDescription> pad(std::uint32_t id) override {
    std::lock_guard lock(m_script->mutex);
    auto it = m_script->pads.find(id);
    if (it == m_script->pads.end()) return std::nullopt;
    return it->second.description;
  }
  std::optional<PadEvent> next_event() override {
    std::lock_guard lock(m_script->mutex);
    if (m_script->events.empty()) return std::nullopt;
    auto event = m_script->events.front();
    m_script->events.pop_front();
    return event;
  }
  std::optional<PadButtonData> button(std::uint32_t id, PadButton button) override {
    std::lock_guard lock(m_script->mutex);
    auto it = m_script->pads.find(id);
    if (it == m_script->pads.end()) return std::nullopt;
    auto b = it->second.buttons.find(button);
    if (b == it->second.buttons.end()) return std::nullopt;
    return b->second;
  }
  float axis(std::uint32_t id, PadAxis axis) override {
    std::lock_guard lock(m_script->mutex);
    auto it = m_script->pads.find(id);
    if (it == m_script->pads.end()) return 0.0f;
    auto a = it->second.axes.find(axis);
    return a == it->second.axes.end() ? 0.0f : a->second;
  }
  bool has_axis(std::uint32_t id, PadAxis axis) override {
    std::lock_guard lock(m_script->mutex);
    auto it = m_script->pads.find(id);
    return it != m_script->pads.end() && it->second.axes.contains(axis);
  }
  PadPower power(std::uint32_t id) override {
    std::lock_guard lock(m_script->mutex);
    auto it = m_script->pads.find(id);
    return it == m_script->pads.end() ? PadPower{} : it->second.power;
  }

 private:
  std::shared_ptr<PadScript> m_script;
};

// Waits until the monitor thread is gone (joined), after a stop or after it
// ended by itself: nothing of it touches the application afterwards.
inline void wait_monitor_gone(const Shared<GamepadState>& state) {
  state->with([](GamepadState& s) { return s.monitor; })->end();
}

inline GamepadInputFactory scripted_input(std::shared_ptr<PadScript> script) {
  return [script]() -> std::expected<std::unique_ptr<GamepadInputLayer>, std::string> {
    {
      std::lock_guard lock(script->mutex);
      ++script->layers_created;
      if (!script->failure.empty()) return std::unexpected(script->failure);
    }
    return std::make_unique<ScriptedLayer>(script);
  };
}

// A pad with the four sticks at rest and the buttons a modern pad has.
inline ScriptedPad standard_pad(std::uint32_t id, std::string name = "Scripted Pad") {
  ScriptedPad pad;
  pad.description = {id, std::move(name), "SdlMappings", true};
  for (PadButton b :
       {PadButton::South, PadButton::East, PadButton::North, PadButton::West, PadButton::LeftBumper,
        PadButton::RightBumper, PadButton::Select, PadButton::Start, PadButton::Mode, PadButton::LeftThumb,
        PadButton::RightThumb, PadButton::DPadUp, PadButton::DPadDown, PadButton::DPadLeft, PadButton::DPadRight})
    pad.buttons[b] = {};
  for (PadAxis a : {PadAxis::LeftStickX, PadAxis::LeftStickY, PadAxis::RightStickX, PadAxis::RightStickY})
    pad.axes[a] = 0.0f;
  return pad;
}

}  // namespace lumisk::test
