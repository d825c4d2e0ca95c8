// Shortcut strings: the notation that binds a held key combination to a
// keyboard-trigger node ("Ctrl+Shift+A"), and the X keyboard-state reader
// whose snapshots the graph keyboard manager turns into them.
//
// A key is its X key code on the usual (evdev) layout; a snapshot is the
// list of held keys that have a name, in ascending key code order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace lumisk {

using KeyCode = std::uint8_t;
using KeySnapshot = std::vector<KeyCode>;

// The held keys of a 32-byte XQueryKeymap map (bit b of byte i is key code
// i * 8 + b); key codes without a name are left out.
KeySnapshot keys_from_keymap(const std::array<char, 32>& keymap);

// The modifier names ("Ctrl", "Shift", "Alt", "Meta") in the order of their
// first key, then the main key (the first non-modifier), joined with "+";
// "" for no keys. Key codes without a name are ignored.
std::string build_shortcut_string(const KeySnapshot& keys);

// Reads the held keys of the whole X display, whichever window has the focus.
//
// The reader speaks to the server through XCB, whose connections report a
// server that went away instead of ending the process the way Xlib's
// default I/O error handler does.
class KeyStateReader {
 public:
  // The default display (DISPLAY); "Could not connect to a X display".
  static std::expected<KeyStateReader, std::string> open();
  KeyStateReader(KeyStateReader&&) noexcept = default;
  KeyStateReader& operator=(KeyStateReader&&) noexcept = default;
  ~KeyStateReader();

  // Fails with "Lost the connection to the X display" once the server has
  // gone away (and so does every later call), or with the server's error
  // when it refuses the request.
  std::expected<KeySnapshot, std::string> snapshot() const;

 private:
  struct Connection;
  explicit KeyStateReader(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> m_connection;
};

}  // namespace lumisk
