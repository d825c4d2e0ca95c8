// Our obs-websocket 5 client: one connection to OBS Studio's WebSocket
// server, identified (with the password when OBS asks for one), carrying
// requests paired with their answers by the very id text sent and OBS's
// events in arrival order, from the first one behind Identified on.
//
// Limits: the socket must open within 30 s and OBS's Hello arrive within 5 s
// of it; every request is answered within 30 s or fails; when the socket
// ends, every request still waiting fails at once and the event stream ends.
//
// Threads: every method may be called from any thread and coroutine; the
// connection's state lives on its socket's strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"

namespace lumisk::obs {

namespace asio = boost::asio;

// One obs-websocket event (op 5).
struct ObsEvent {
  std::string type;
  Json data = Json::object();

  // The event's readable form for the log: its type and its data.
  std::string debug() const;
};

struct ObsLimits {
  std::chrono::milliseconds open{30000};
  std::chrono::milliseconds hello{5000};
  std::chrono::milliseconds identified{30000};
  std::chrono::milliseconds request{30000};
};

class ObsConnectionCore;

// The connection's events, for one reader.
class ObsEventStream {
 public:
  explicit ObsEventStream(std::shared_ptr<ObsConnectionCore> core) : m_core(std::move(core)) {}
  // The next event, or none once the connection has ended.
  asio::awaitable<std::optional<ObsEvent>> next();

 private:
  std::shared_ptr<ObsConnectionCore> m_core;
};

class ObsConnection {
 public:
  // Opens ws://host:port and completes the identification. The failure text
  // says which step failed; an authentication failure says "authentication".
  static asio::awaitable<std::expected<std::unique_ptr<ObsConnection>, std::string>> connect(
      asio::any_io_executor executor, std::string host, std::uint16_t port, std::optional<std::string> password,
      ObsLimits limits = {});

  // Releasing the connection closes it: pending requests fail and the event
  // stream ends.
  ~ObsConnection();
  ObsConnection(const ObsConnection&) = delete;
  ObsConnection& operator=(const ObsConnection&) = delete;

  // Sends one request (op 6) and waits for its answer: the responseData (an
  // empty object when OBS sent none), or the failure text. An answer that
  // OBS wrote right before it closed the socket (a close frame or a FIN read
  // with the answer) comes back once the end is known, so that ended() then
  // says so.
  asio::awaitable<std::expected<Json, std::string>> request(std::string type, Json data = nullptr);

  // The event stream; there is one per connection, so a second call fails.
  std::expected<ObsEventStream, std::string> event_stream();

  // Whether the socket has ended (OBS closed it, or the transport failed).
  bool ended() const;
  // Why it ended, once it has: the same text as the failures of its requests.
  std::optional<std::string> end_reason() const;

  explicit ObsConnection(std::shared_ptr<ObsConnectionCore> core) : m_core(std::move(core)) {}

 private:
  std::shared_ptr<ObsConnectionCore> m_core;
};

// The Identify authentication string: base64(sha256(base64(sha256(password
// + salt)) + challenge)).
std::string obs_authentication(const std::string& password, const std::string& salt, const std::string& challenge);

}  // namespace lumisk::obs
