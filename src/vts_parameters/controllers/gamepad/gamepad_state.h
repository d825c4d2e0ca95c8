// The gamepad source's records and shared state. One GamepadState exists for
// the process, behind one blocking lock; the monitor thread and the gamepad
// commands take it only for short copy-in and copy-out (and while a change
// event is emitted).
//
// JSON: records in declared field order, 32-bit floats in their shortest
// 32-bit form (0.1 is written 0.1), a non-finite float as null.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "runtime/polling_thread.h"

namespace lumisk {

enum class ControllerType { DirectInput, XInput, Unknown };

}  // namespace lumisk

template <>
struct lumisk::json::EnumNames<lumisk::ControllerType> {
  static constexpr std::array values{std::pair{std::string_view("directInput"), ControllerType::DirectInput},
                                     std::pair{std::string_view("xInput"), ControllerType::XInput},
                                     std::pair{std::string_view("unknown"), ControllerType::Unknown}};
};

namespace lumisk {

struct ButtonState {
  bool pressed = false;
  float value = 0.0f;  // 0 to 1; the analog depth for a trigger

  static constexpr std::string_view json_name = "ButtonState";
  static constexpr auto json_fields() {
    return std::tuple{json::field("pressed", &ButtonState::pressed), json::field("value", &ButtonState::value)};
  }
  bool operator==(const ButtonState&) const = default;
};

struct AxisState {
  float value = 0.0f;  // -1 to 1 for a stick, stick Y positive when pushed up
  std::string name;

  static constexpr std::string_view json_name = "AxisState";
  static constexpr auto json_fields() {
    return std::tuple{json::field("value", &AxisState::value), json::field("name", &AxisState::name)};
  }
  bool operator==(const AxisState&) const = default;
};

struct PowerInfo {
  std::optional<float> batteryLevel;  // percent; absent when unknown
  bool isCharging = false;

  static constexpr std::string_view json_name = "PowerInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::field("batteryLevel", &PowerInfo::batteryLevel),
                      json::field("isCharging", &PowerInfo::isCharging)};
  }
  bool operator==(const PowerInfo&) const = default;
};

// One pad as the monitor knows it. `connected` is the input layer's flag when
// the record was made; a pad that leaves loses its record instead.
struct GamepadData {
  std::string id;  // the input layer's number for the pad, in decimal
  std::string name;
  bool connected = false;
  std::map<std::string, ButtonState> buttons;
  std::map<std::string, AxisState> axes;
  std::optional<PowerInfo> powerInfo;
  ControllerType controllerType = ControllerType::DirectInput;

  static constexpr std::string_view json_name = "GamepadData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GamepadData::id),
                      json::field("name", &GamepadData::name),
                      json::field("connected", &GamepadData::connected),
                      json::field("buttons", &GamepadData::buttons),
                      json::field("axes", &GamepadData::axes),
                      json::field("powerInfo", &GamepadData::powerInfo),
                      json::field("controllerType", &GamepadData::controllerType)};
  }
  bool operator==(const GamepadData&) const = default;
};

// A pad's line in a pad list.
struct GamepadInfo {
  std::string id;
  std::string name;
  bool isConnected = false;
  std::optional<PowerInfo> powerInfo;
  ControllerType controllerType = ControllerType::DirectInput;

  static constexpr std::string_view json_name = "GamepadInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &GamepadInfo::id), json::field("name", &GamepadInfo::name),
                      json::field("isConnected", &GamepadInfo::isConnected),
                      json::field("powerInfo", &GamepadInfo::powerInfo),
                      json::field("controllerType", &GamepadInfo::controllerType)};
  }
  bool operator==(const GamepadInfo&) const = default;
};

struct GamepadState {
  std::map<std::string, GamepadData> gamepads;
  std::optional<std::string> selected_gamepad_id;
  // The monitor thread. Only one thread owns the input layer: a start while
  // one runs reuses it, a stop ends its run (it ends at once, or after the
  // pass under way), and the thread of a start right after a stop waits for
  // the old one before it opens the layer. Shared by copies of the state;
  // `end()` waits for the thread.
  std::shared_ptr<PollingThread> monitor = std::make_shared<PollingThread>();
  bool vts_integration = false;  // whether the current monitor injects

  // A copy of the record whose id is exactly `id`.
  std::optional<GamepadData> get_gamepad_data(std::string_view id) const;
  // Every record as a pad list, in the map's order.
  std::vector<GamepadInfo> gamepad_list() const;
};

Json gamepad_list_json(const std::vector<GamepadInfo>& list);

}  // namespace lumisk
