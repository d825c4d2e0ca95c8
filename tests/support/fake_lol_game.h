// The League of Legends game client's live client data API on the game's own
// address, 127.0.0.1:2999, serving connections kept alive as the game does,
// with a certificate for "rclient" from a test authority, as the game's own:
// the address is never in it. The address is fixed, so a test starts it
// inside a private network namespace of its own.
//
// Threads: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/test_ca.h"

namespace lumisk::test {

class FakeLoLGame {
 public:
  static constexpr std::uint16_t kPort = 2999;

  enum class Mode {
    Answer,            // 200 with the body
    NotFound,          // 404
    NotJson,           // 200 with a body that is no game data
    CloseAfterAnswer,  // answers, then ends the connection, close_notify first
    DropAfterAnswer,   // answers, then ends the connection without a word
    Stall,             // reads the request and never answers
  };

  FakeLoLGame(const TestCa& ca, std::string body);

  void set(Mode mode) { m_mode = mode; }
  std::size_t requests() const { return m_server.journal().size(); }
  std::vector<HttpServer::Received> journal() const { return m_server.journal(); }
  // Connections accepted so far: one TLS handshake each.
  std::size_t connections() const { return m_server.connections(); }
  std::size_t open_connections() const { return m_server.open_connections(); }

 private:
  void answer(HttpServer::Reply& reply) const;

  const std::string m_body;
  std::atomic<Mode> m_mode{Mode::Answer};
  HttpServer m_server;
};

}  // namespace lumisk::test
