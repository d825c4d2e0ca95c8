/*
 * Asks the X server which keys are down and turns the bitmap it answers with into a list of key
 * codes. Opening makes one xcb connection, which the reader owns and uses for each snapshot. A
 * snapshot sends one request, blocks until the answer comes and keeps nothing for the next call.
 */
#include "platform/x11_key_state.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumisk {

KeySnapshot held_keys(const Keymap& keymap) {
  KeySnapshot keys;
  for (std::size_t byte = 0; byte < keymap.size(); ++byte) {
    const auto bits = static_cast<unsigned char>(keymap[byte]);
    if (bits == 0) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      // The lowest bit of a byte is its first key: bit 3 of byte 2 gives 2 * 8 + 3 = 19. Codes
      // come out in ascending order.
      if ((bits & (1U << bit)) != 0) keys.push_back(static_cast<KeyCode>(byte * 8 + bit));
    }
  }
  return keys;
}

struct KeyStateReader::Connection {
  xcb_connection_t* connection = nullptr;
  ~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

std::expected<KeyStateReader, std::string> KeyStateReader::open() {
  // With a null name xcb takes the display from the DISPLAY variable.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // A failed connect still returns an object, one that only reports its error.
  if (xcb_connection_has_error(connection) != 0) {
    // The failed connection object still has to be released this way.
    xcb_disconnect(connection);
    return std::unexpected(std::string("Could not connect to a X display"));
  }
  auto owned = std::make_unique<Connection>();
  owned->connection = connection;
  return KeyStateReader(std::move(owned));
}

KeyStateReader::KeyStateReader(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}
KeyStateReader::~KeyStateReader() = default;

std::expected<KeySnapshot, std::string> KeyStateReader::snapshot() const {
  xcb_connection_t* connection = m_connection->connection;
  xcb_generic_error_t* error = nullptr;
  xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), &error);
  if (reply == nullptr) {
    // The request has no error of its own: without a reply the connection
    // broke, or the server is too sick to answer it.
    const int code = error != nullptr ? error->error_code : 0;
    // xcb leaves freeing the error to its caller; the code was copied out first, and freeing null
    // does nothing.
    std::free(error);
    if (xcb_connection_has_error(connection) != 0 || code == 0)
      return std::unexpected(std::string("Lost the connection to the X display"));
    return std::unexpected("The X server refused to tell the held keys (error " + std::to_string(code) + ")");
  }
  Keymap keymap{};
  static_assert(sizeof reply->keys == keymap.size());
  std::memcpy(keymap.data(), reply->keys, keymap.size());
  std::free(reply);
  return held_keys(keymap);
}

}  // namespace lumisk
