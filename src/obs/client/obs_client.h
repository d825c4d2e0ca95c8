// The program's one OBS connection: the holder `OBS_CLIENT` and the client
// it holds, with its settings, its status as the page sees it ("obs-status-
// update") and the listener task of each successful connect.
//
// Locking: `OBS_CLIENT()` is an AsyncSharedMutex around an optional client.
// Connect and disconnect take it for writing, everything else for reading,
// across their exchanges with OBS. A connect that replaces a connection never
// waits for the replaced listener (that one may itself wait for the lock).
//
// Threads: a client's methods run on runtime workers, under the holder's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "obs/client/obs_websocket.h"
#include "obs/types/obs_types.h"
#include "runtime/app_handle.h"
#include "runtime/async_shared_mutex.h"

namespace lumisk {

namespace asio = boost::asio;

class OBSWebSocketClient {
 public:
  OBSWebSocketClient() = default;
  OBSWebSocketClient(OBSWebSocketClient&&) = default;
  OBSWebSocketClient& operator=(OBSWebSocketClient&&) = default;

  void set_app_handle(AppHandle app) { m_app = std::move(app); }

  // The write lock is held by the caller across the whole attempt.
  asio::awaitable<OBSResult<>> connect(OBSConnectionConfig config);
  // Drops the connection (which closes it), resets the connection fields and
  // emits the status.
  void disconnect();

  void emit_status_update() const;
  // The status as reported: connected only with a connection held.
  OBSConnectionStatus get_status() const;
  const OBSConnectionConfig& config() const { return m_config; }
  bool has_connection() const { return m_connection != nullptr; }
  // ping_obs_connection: the stored flag and a connection held.
  bool is_usable() const { return m_status.is_connected && m_connection; }

  // One request through the held connection; NotConnected without one. The
  // failure text of OBS or of the connection otherwise.
  asio::awaitable<std::expected<Json, OBSError>> request(std::string type, Json data = nullptr) const;

  // Starts the listener task of the held connection.
  void start_event_listener();

  // The listener of connection `generation` saw its stream end. When that
  // connection is still held (no disconnect or connect came between), it is
  // dropped and the status says "Connection lost". True when the listener
  // should report the loss: its connection was not replaced by a later one.
  bool connection_ended(std::uint64_t generation);

 private:
  std::unique_ptr<obs::ObsConnection> m_connection;
  OBSConnectionConfig m_config;
  OBSConnectionStatus m_status;
  std::optional<AppHandle> m_app;
  // The connection's number; a new one for each successful connect.
  std::uint64_t m_generation = 0;
};

using ObsClientHolder = AsyncGuarded<std::optional<OBSWebSocketClient>>;

// Whether a connect failure points at the password: its text holds the
// lower-case word "authentication".
bool suggests_password_problem(std::string_view message);

// OBS_CLIENT: the process-wide holder, empty until the first connect command.
ObsClientHolder& OBS_CLIENT();

// Fills the holder with a new client when it is empty ("[OBS] Client initialized").
asio::awaitable<void> initialize_obs_client();

}  // namespace lumisk
