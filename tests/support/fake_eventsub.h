// A scripted EventSub WebSocket server over TLS on loopback. Connections are
// taken one after another; the n-th runs the n-th script (the last script
// again for any later one). A script speaks for the server: it sends text
// messages and pings, closes, or waits until the client ends the session.
// The pongs the client sends are kept.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
    virtual void send_text(std::string_view text) = 0;
    virtual void send_ping(std::string_view payload) = 0;
    // A close frame (code 1000), then the client's answer.
    virtual void close() = 0;
    // Reads (keeping pongs) until the client closes or the transport ends.
    virtual void wait_closed() = 0;
  };
  using Script = std::function<void(Connection&)>;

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
  // Connections whose WebSocket handshake completed.
  std::size_t connections() const;
  // The request targets of those handshakes, in order.
  std::vector<std::string> targets() const;
  std::vector<std::string> pongs() const;
  // Connections that have ended.
  std::size_t ended() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// A loopback port that nothing listens on.
std::uint16_t closed_port();

}  // namespace lumisk::test
