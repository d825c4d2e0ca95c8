// A scripted EventSub WebSocket server over TLS on loopback. Each connection
// runs on a thread of its own, so that a client may hold two at once (as it
// does while it moves to the address of a reconnect message); the n-th
// connection taken runs the n-th script (the last script again for any later
// one). A script speaks for the server: it sends text messages and pings,
// closes with a code of its choice, or waits until the client ends the
// session. The pongs the client sends and the close codes it gives are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace lumisk::test {

class FakeEventSub {
 public:
  class Connection {
   public:
    virtual ~Connection() = default;
    // The connection's place in the order they were taken, from 0.
    virtual std::size_t index() const = 0;
    virtual void send_text(std::string_view text) = 0;
    virtual void send_ping(std::string_view payload) = 0;
    // A close frame with `code`, then the client's answer.
    virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
    // Reads (keeping pongs) until the client closes or the transport ends.
    virtual void wait_closed() = 0;
  };
  using Script = std::function<void(Connection&)>;

  // What became of the connections, in the order it happened.
  struct Step {
    enum class Kind { Opened, Ended };
    Kind kind;
    std::size_t connection;
    bool operator==(const Step&) const = default;
  };

  // `port`: 0 for any free one, or a fixed one (443 inside a private network
  // namespace, for a client that dials the real endpoint's name), on the
  // loopback address `address`.
  FakeEventSub(std::shared_ptr<boost::asio::ssl::context> tls, std::vector<Script> scripts, std::uint16_t port = 0,
               const std::string& address = "127.0.0.1");
  ~FakeEventSub();
  FakeEventSub(const FakeEventSub&) = delete;
  FakeEventSub& operator=(const FakeEventSub&) = delete;

  // "wss://127.0.0.1:PORT/ws"
  std::string url() const;
  std::uint16_t port() const;
  // Connections whose WebSocket handshake completed.
  std::size_t connections() const;
  // The request targets of those handshakes, in order.
  std::vector<std::string> targets() const;
  std::vector<std::string> pongs() const;
  // Connections that have ended, whether or not their handshake completed.
  std::size_t ended() const;
  // Handshakes completed and connections ended.
  std::vector<Step> timeline() const;
  // The code of the close frame that the client sent first on connection
  // `n`; none while it has sent none there.
  std::optional<std::uint16_t> client_close_code(std::size_t n) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// A loopback port that nothing listens on.
std::uint16_t closed_port();

}  // namespace lumisk::test
