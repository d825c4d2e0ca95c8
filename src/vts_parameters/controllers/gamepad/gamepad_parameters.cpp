/*
 * Builds the gamepad parameters and their values for VTube Studio by walking one constant table. A
 * row ties a parameter to a control name in the pad record and to the field that supplies its
 * number. Definitions and values come out in row order, so entry n of one list belongs to entry n
 * of the other, and a moved or added row changes both together.
 */
#include "vts_parameters/controllers/gamepad/gamepad_parameters.h"

#include <array>
#include <string_view>

namespace lumisk {
namespace {

// Which field of the record a row reads. Pressed ignores the analog depth: a button with pressed
// true and value 0.4 gives 1 under Pressed and 0.4 under ButtonValue.
enum class Source { Pressed, ButtonValue, AxisValue };

struct Row {
  std::string_view parameter;
  std::string_view explanation;
  double min;
  Source source;
  std::string_view control;  // the button or axis name in the pad record
};

// The size is written out, so an extra row fails to compile, while a row removed without lowering
// the count leaves a blank entry that both functions still output. Control names must equal the
// record's map keys, case included; a misspelt one compiles and reads as 0.
constexpr std::array<Row, 20> kRows{{
    {"LMSK_A", "Gamepad A button (Cross on PlayStation)", 0, Source::Pressed, "A"},
    {"LMSK_B", "Gamepad B button (Circle on PlayStation)", 0, Source::Pressed, "B"},
    {"LMSK_X", "Gamepad X button (Square on PlayStation)", 0, Source::Pressed, "X"},
    {"LMSK_Y", "Gamepad Y button (Triangle on PlayStation)", 0, Source::Pressed, "Y"},
    {"LMSK_DPad_Up", "Gamepad D-Pad Up", 0, Source::Pressed, "DPadUp"},
    {"LMSK_DPad_Down", "Gamepad D-Pad Down", 0, Source::Pressed, "DPadDown"},
    {"LMSK_DPad_Left", "Gamepad D-Pad Left", 0, Source::Pressed, "DPadLeft"},
    {"LMSK_DPad_Right", "Gamepad D-Pad Right", 0, Source::Pressed, "DPadRight"},
    {"LMSK_LB", "Gamepad Left Bumper (L1)", 0, Source::Pressed, "LB"},
    {"LMSK_RB", "Gamepad Right Bumper (R1)", 0, Source::Pressed, "RB"},
    {"LMSK_LT", "Gamepad Left Trigger (L2)", 0, Source::ButtonValue, "LT"},
    {"LMSK_RT", "Gamepad Right Trigger (R2)", 0, Source::ButtonValue, "RT"},
    {"LMSK_LeftStick_X", "Gamepad Left Stick X-axis", -1, Source::AxisValue, "LeftStickX"},
    {"LMSK_LeftStick_Y", "Gamepad Left Stick Y-axis", -1, Source::AxisValue, "LeftStickY"},
    {"LMSK_RightStick_X", "Gamepad Right Stick X-axis", -1, Source::AxisValue, "RightStickX"},
    {"LMSK_RightStick_Y", "Gamepad Right Stick Y-axis", -1, Source::AxisValue, "RightStickY"},
    {"LMSK_Start", "Gamepad Start/Options button", 0, Source::Pressed, "Start"},
    {"LMSK_Select", "Gamepad Select/Share button", 0, Source::Pressed, "Select"},
    {"LMSK_L3", "Gamepad Left Stick Button", 0, Source::Pressed, "L3"},
    {"LMSK_R3", "Gamepad Right Stick Button", 0, Source::Pressed, "R3"},
}};

double value_of(const Row& row, const GamepadData& data) {
  // The maps use the default string ordering, which cannot look up a string_view, so the key is
  // copied into a string.
  const std::string key(row.control);
  switch (row.source) {
    case Source::Pressed: {
      auto it = data.buttons.find(key);
      // && binds tighter than ?:, so the end test guards the dereference.
      return it != data.buttons.end() && it->second.pressed ? 1.0 : 0.0;
    }
    case Source::ButtonValue: {
      auto it = data.buttons.find(key);
      return it != data.buttons.end() ? static_cast<double>(it->second.value) : 0.0;
    }
    case Source::AxisValue: {
      auto it = data.axes.find(key);
      return it != data.axes.end() ? static_cast<double>(it->second.value) : 0.0;
    }
  }
  return 0.0;
}

}  // namespace

std::vector<CustomParameter> GamepadParameterDefinitions::get_all_parameters() {
  std::vector<CustomParameter> out;
  out.reserve(kRows.size());
  for (const auto& row : kRows)
    out.push_back({std::string(row.parameter), std::string(row.explanation), row.min, 1.0, 0.0});
  return out;
}

std::vector<ParameterValue> GamepadParameterDefinitions::gamepad_data_to_parameter_values(const GamepadData& data) {
  std::vector<ParameterValue> out;
  out.reserve(kRows.size());
  for (const auto& row : kRows)
    out.push_back({std::string(row.parameter), value_of(row, data), std::nullopt, std::nullopt});
  return out;
}

}  // namespace lumisk
