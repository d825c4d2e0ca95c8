// Reading which keys of the whole X display are held down, whichever window
// has the focus.
//
// A key is its X key code; a snapshot lists every held key in ascending key
// code order. What the keys mean (their names, which are modifiers) is the
// business of the readers' users.
//
// The reader speaks to the server through XCB, whose connections report a
// server that went away instead of ending the process the way Xlib's
// default I/O error handler does.
//
// Threads: one reader is used by one thread at a time; readers of different
// threads are independent connections.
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

// The 32-byte key map of the X protocol's QueryKeymap: bit b of byte i is key
// code i * 8 + b.
using Keymap = std::array<char, 32>;

// Every held key of a key map, in ascending key code order.
KeySnapshot held_keys(const Keymap& keymap);

class KeyStateReader {
 public:
  // The default display (DISPLAY); "Could not connect to a X display".
  static std::expected<KeyStateReader, std::string> open();
  KeyStateReader(KeyStateReader&&) noexcept = default;
  KeyStateReader& operator=(KeyStateReader&&) noexcept = default;
  ~KeyStateReader();

  // Every held key. Fails with "Lost the connection to the X display" once
  // the server has gone away (and so does every later call), or with the
  // server's error when it refuses the request.
  std::expected<KeySnapshot, std::string> snapshot() const;

 private:
  struct Connection;
  explicit KeyStateReader(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> m_connection;
};

}  // namespace lumisk
