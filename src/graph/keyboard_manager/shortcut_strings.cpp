#include "graph/keyboard_manager/shortcut_strings.h"

#include <array>
#include <string>
#include <string_view>

namespace lumisk {
namespace {

struct KeyName {
  std::string_view name;  // empty: the key code has no name
  bool modifier = false;
};

// X key code -> name, for the usual layout (Linux input code + 8). Num Lock,
// Print, the Menu key and the like have none and never appear in a string.
constexpr std::array<KeyName, 256> make_key_names() {
  std::array<KeyName, 256> t{};
  auto main = [&](int code, std::string_view name) { t[static_cast<std::size_t>(code)] = KeyName{name, false}; };
  auto modifier = [&](int code, std::string_view name) { t[static_cast<std::size_t>(code)] = KeyName{name, true}; };
  constexpr std::string_view kDigits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  constexpr std::string_view kRowQ[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"};
  constexpr std::string_view kRowA[] = {"A", "S", "D", "F", "G", "H", "J", "K", "L"};
  constexpr std::string_view kRowZ[] = {"Z", "X", "C", "V", "B", "N", "M"};
  constexpr std::string_view kF1[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
  constexpr std::string_view kF13[] = {"F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};
  constexpr std::string_view kNav[] = {"Home", "↑", "PageUp", "←", "→", "End", "↓", "PageDown", "Insert", "Delete"};
  main(9, "Escape");
  for (int i = 0; i < 10; ++i) main(10 + i, kDigits[i]);
  main(20, "-");
  main(21, "=");
  main(22, "BackSpace");
  main(23, "Tab");
  for (int i = 0; i < 10; ++i) main(24 + i, kRowQ[i]);
  main(34, "[");
  main(35, "]");
  main(36, "Enter");
  modifier(37, "Ctrl");
  for (int i = 0; i < 9; ++i) main(38 + i, kRowA[i]);
  main(47, ";");
  main(48, "'");
  main(49, "`");
  modifier(50, "Shift");
  main(51, "\\");
  for (int i = 0; i < 7; ++i) main(52 + i, kRowZ[i]);
  main(59, ",");
  main(60, ".");
  main(61, "/");
  modifier(62, "Shift");
  main(63, "NumpadMultiply");
  modifier(64, "Alt");
  main(65, "Space");
  main(66, "CapsLock");
  for (int i = 0; i < 10; ++i) main(67 + i, kF1[i]);
  main(79, "Numpad7");
  main(80, "Numpad8");
  main(81, "Numpad9");
  main(82, "NumpadSubtract");
  main(83, "Numpad4");
  main(84, "Numpad5");
  main(85, "Numpad6");
  main(86, "NumpadAdd");
  main(87, "Numpad1");
  main(88, "Numpad2");
  main(89, "Numpad3");
  main(90, "Numpad0");
  main(91, "NumpadDecimal");
  main(95, "F11");
  main(96, "F12");
  main(104, "NumpadEnter");
  modifier(105, "Ctrl");
  main(106, "NumpadDivide");
  modifier(108, "Alt");
  for (int i = 0; i < 10; ++i) main(110 + i, kNav[i]);
  main(125, "NumpadEquals");
  modifier(133, "Meta");
  modifier(134, "Meta");
  for (int i = 0; i < 8; ++i) main(191 + i, kF13[i]);
  return t;
}

constexpr std::array<KeyName, 256> kKeyNames = make_key_names();

}  // namespace

KeySnapshot named_keys(const KeySnapshot& keys) {
  KeySnapshot named;
  for (const KeyCode code : keys) {
    if (!kKeyNames[code].name.empty()) named.push_back(code);
  }
  return named;
}

std::string build_shortcut_string(const KeySnapshot& keys) {
  std::vector<std::string_view> modifiers;
  std::string_view main_key;
  for (const KeyCode code : keys) {
    const KeyName& key = kKeyNames[code];
    if (key.name.empty()) continue;
    if (key.modifier) {
      bool seen = false;
      for (auto m : modifiers) seen = seen || m == key.name;
      if (!seen) modifiers.push_back(key.name);
    } else if (main_key.empty()) {
      main_key = key.name;
    }
  }
  std::string out;
  for (auto m : modifiers) {
    if (!out.empty()) out += '+';
    out += m;
  }
  if (!main_key.empty()) {
    if (!out.empty()) out += '+';
    out += main_key;
  }
  return out;
}

}  // namespace lumisk
