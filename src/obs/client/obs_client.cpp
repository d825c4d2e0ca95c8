#include "obs/client/obs_client.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "obs/events/obs_event_listener.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

// Generations are unique in the process, so a listener never mistakes a
// later connection for its own.
std::atomic<std::uint64_t> g_next_generation{1};

// GetVersion's two versions, or nothing when OBS's answer lacks one.
struct Versions {
  std::string obs;
  std::string websocket;
};

std::optional<Versions> read_versions(const Json& answer) {
  auto obs_it = answer.find("obsVersion");
  auto ws_it = answer.find("obsWebSocketVersion");
  if (obs_it == answer.end() || ws_it == answer.end() || !obs_it->is_string() || !ws_it->is_string())
    return std::nullopt;
  auto obs = SemanticVersion::parse(obs_it->get<std::string>());
  auto ws = SemanticVersion::parse(ws_it->get<std::string>());
  if (!obs || !ws) return std::nullopt;
  return Versions{obs->text(), ws->debug()};
}

}  // namespace

bool suggests_password_problem(std::string_view message) {
  return message.find("authentication") != std::string_view::npos;
}

ObsClientHolder& OBS_CLIENT() {
  static ObsClientHolder holder;
  return holder;
}

asio::awaitable<void> initialize_obs_client() {
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock();
  if (!holder.value()) {
    holder.value().emplace();
    log("[OBS] Client initialized");
  }
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::connect(OBSConnectionConfig config) {
  log("[OBS] Connecting to {}:{}", config.host, config.port);
  m_status.is_connecting = true;
  m_status.last_error.reset();
  m_config = std::move(config);
  emit_status_update();

  auto fail = [this](const std::string& error) {
    std::string message = "Failed to connect to OBS: " + error;
    log("[OBS] Connection failed: {}", message);
    if (suggests_password_problem(message)) log("[OBS] Hint: Check OBS WebSocket password settings");
    m_status.is_connecting = false;
    m_status.last_error = message;
    emit_status_update();
    return std::unexpected(OBSError::connection(std::move(message)));
  };
  auto executor = co_await asio::this_coro::executor;
  auto connecting = obs::ObsConnection::connect(executor, m_config.host, m_config.port, m_config.password);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return fail(connection.error());
  log("[OBS] Connected successfully");

  auto asking = (*connection)->request("GetVersion");
  std::optional<Versions> versions;
  if (auto answer = co_await std::move(asking)) versions = read_versions(*answer);
  // A socket that OBS closed meanwhile is no connection to report: the
  // attempt fails with OBS's reason, and the connection held before stays.
  if (auto ended = (*connection)->end_reason()) co_return fail(*ended);
  if (versions) {
    m_status.obs_version = std::move(versions->obs);
    m_status.websocket_version = std::move(versions->websocket);
  }
  // The connection held before, if any, is released here, which closes it.
  m_connection = std::move(*connection);
  m_generation = g_next_generation++;
  m_status.is_connected = true;
  m_status.is_connecting = false;
  emit_status_update();
  start_event_listener();
  co_return OBSResult<>{};
}

void OBSWebSocketClient::disconnect() {
  log("[OBS] Disconnected");
  m_connection.reset();
  m_status.is_connected = false;
  m_status.obs_version.reset();
  m_status.websocket_version.reset();
  emit_status_update();
}

void OBSWebSocketClient::emit_status_update() const {
  if (!m_app) return;
  if (auto sent = m_app->emit("obs-status-update", get_status().to_json()); !sent) {
    log_error("[OBS] Failed to emit status update: {}", sent.error());
  }
}

OBSConnectionStatus OBSWebSocketClient::get_status() const {
  OBSConnectionStatus status = m_status;
  status.is_connected = m_status.is_connected && m_connection != nullptr;
  return status;
}

asio::awaitable<std::expected<Json, OBSError>> OBSWebSocketClient::request(std::string type, Json data) const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  auto requesting = m_connection->request(std::move(type), std::move(data));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(OBSError::request(std::move(answer.error())));
  co_return std::move(*answer);
}

void OBSWebSocketClient::start_event_listener() {
  if (!m_connection || !m_app) {
    log("[OBS] Client or app handle not available for event listening");
    return;
  }
  log("[OBS] Starting event listener task...");
  auto stream = m_connection->event_stream();
  if (!stream) {
    log_error("[OBS] Failed to get event stream from client");
    return;
  }
  asio::co_spawn(m_app->runtime().executor(), run_obs_event_listener(*m_app, std::move(*stream), m_generation),
                 spawn_logged("[OBS] Event listener task"));
}

bool OBSWebSocketClient::connection_ended(std::uint64_t generation) {
  if (generation != m_generation) return false;
  if (m_connection) {
    // OBS went away by itself: the held connection is of no further use.
    m_connection.reset();
    m_status = connection_lost_status();
  }
  return true;
}

}  // namespace lumisk
