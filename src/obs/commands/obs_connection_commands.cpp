/*
 * Drives the one OBS client that OBS_CLIENT() holds. Commands that connect or disconnect it take
 * the holder's lock exclusively, while those that only read it take the lock shared. Each connect
 * or disconnect command passes a ConnectAnswer to a common coroutine, which answers either null or
 * the client's status. The address test works apart from the holder: it tries plain TCP first,
 * then a temporary WebSocket connection, so that its message can tell which step failed. The
 * function at the end pairs the command names with these coroutines.
 */
#include "obs/commands/obs_connection_commands.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using tcp = asio::ip::tcp;
// This limit covers name resolution and the TCP connect together. The WebSocket step of the test
// runs under the default ObsLimits instead, so the whole test can take longer than 5 s.
constexpr auto kTestTcpTimeout = std::chrono::seconds(5);

// The two connect commands share everything but their line and their answer.
enum class ConnectAnswer { Null, Status };

asio::awaitable<CommandResult> connect_command(AppHandle app, std::string host, std::uint16_t port,
                                               std::optional<std::string> password, ConnectAnswer answer) {
  // Initialization must come before the lock, because the holder may still be empty on the first
  // connect. If it is empty even after this, the command fails below instead of dereferencing
  // nothing.
  auto initializing = initialize_obs_client();
  co_await std::move(initializing);
  auto& holder = OBS_CLIENT();
  // The exclusive lock lives until this coroutine returns, so it is held through the whole
  // connect. Status, config and ping commands wait for as long as the attempt lasts.
  auto lock = co_await holder.mutex().lock();
  if (!holder.value()) co_return command_error("Failed to initialize OBS client");
  auto& client = *holder.value();
  client.set_app_handle(app);
  auto connecting = client.connect(OBSConnectionConfig{std::move(host), port, std::move(password)});
  auto connected = co_await std::move(connecting);
  // The two forms also differ on failure: Null gives the error's debug text alone, Status gives
  // its display text behind "Failed to connect: ".
  if (answer == ConnectAnswer::Null) {
    if (!connected) co_return command_error(connected.error().debug());
    co_return ok_null();
  }
  if (!connected) co_return command_error("Failed to connect: " + connected.error().display());
  co_return client.get_status().to_json();
}

CommandTask start_obs_connection(AppHandle app, std::string host, std::uint16_t port,
                                 std::optional<std::string> password) {
  // The log line has to come before the call below, which moves host away. The password is left
  // out of it.
  log("[OBS Command] Connecting to OBS at {}:{}", host, port);
  auto connecting = connect_command(std::move(app), std::move(host), port, std::move(password), ConnectAnswer::Null);
  co_return co_await std::move(connecting);
}

CommandTask connect_obs_websocket(AppHandle app, std::string host, std::uint16_t port,
                                  std::optional<std::string> password) {
  log("[OBS Command] Connecting to OBS WebSocket at {}:{}", host, port);
  auto connecting = connect_command(std::move(app), std::move(host), port, std::move(password), ConnectAnswer::Status);
  co_return co_await std::move(connecting);
}

// The two ending commands: both disconnect; one answers the status after it.
asio::awaitable<CommandResult> disconnect_command(ConnectAnswer answer) {
  // Unlike connecting, this does not initialize a client, so disconnecting before any client
  // exists is an error. The exclusive lock waits for commands that hold the shared one, so a
  // request in progress finishes before the disconnect.
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock();
  if (!holder.value()) co_return command_error("OBS client not initialized");
  holder.value()->disconnect();
  if (answer == ConnectAnswer::Null) co_return ok_null();
  // Read under the same lock as the disconnect, so no other command can reconnect in between. The
  // holder keeps its client object; only the connection is ended.
  co_return holder.value()->get_status().to_json();
}

CommandTask stop_obs_connection() {
  log("[OBS Command] Disconnecting from OBS");
  auto ending = disconnect_command(ConnectAnswer::Null);
  co_return co_await std::move(ending);
}

CommandTask disconnect_obs_websocket() {
  log("[OBS Command] Disconnecting from OBS WebSocket");
  auto ending = disconnect_command(ConnectAnswer::Status);
  co_return co_await std::move(ending);
}

CommandTask get_obs_connection_status() {
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  // No client yet is not an error here: the answer is a default-constructed status, in the same
  // JSON form as a real one.
  if (!holder.value()) co_return OBSConnectionStatus{}.to_json();
  co_return holder.value()->get_status().to_json();
}

CommandTask get_obs_connection_config() {
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return OBSConnectionConfig{}.to_json();
  co_return holder.value()->config().to_json();
}

CommandTask ping_obs_connection() {
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  // The && stops at an empty holder, so the answer is then false and is_usable() is not called.
  co_return Json(holder.value() && holder.value()->is_usable());
}

// A TCP connection to host:port, resolving included, within `limit`.
struct TcpAttempt {
  // tcp_connect leaves one of three outcomes: timed_out set, socket filled, or neither, in which
  // case error holds the text. Callers test them in that order.
  bool timed_out = false;
  std::string error;  // the system's text when it failed
  // Optional because a tcp::socket cannot be made without an executor, and a failed attempt has
  // none to hand over.
  std::optional<tcp::socket> socket;
};

// Races the connect against a timer and reports whichever finishes first. Failures come back in
// the TcpAttempt, since as_tuple turns the errors of the awaited operations into values instead of
// exceptions.
asio::awaitable<TcpAttempt> tcp_connect(std::string host, std::uint16_t port, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  tcp::socket socket(executor);
  // The clock starts here, before resolving, so a slow name lookup uses up part of the same limit.
  asio::steady_timer timer(executor, limit);
  auto attempt = [&]() -> asio::awaitable<boost::system::error_code> {
    auto [resolve_ec, endpoints] =
        co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    if (resolve_ec) co_return resolve_ec;
    // async_connect tries the resolved endpoints in turn until one accepts, so a host with both an
    // IPv6 and an IPv4 address can still connect when only one of them answers.
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    co_return connect_ec;
  };
  auto waiting = [&]() -> asio::awaitable<void> { co_await timer.async_wait(asio::as_tuple(asio::use_awaitable)); };
  // The || operator takes the first branch that ends without an exception and cancels the other. A
  // refused connection is a returned error code, so it wins at once and does not wait for the
  // timer. Both branches have ended before the result arrives, which keeps their captures by
  // reference valid.
  auto raced = attempt() || waiting();
  auto outcome = co_await std::move(raced);
  TcpAttempt result;
  // Index 0 is the connect attempt and index 1 the timer, following the order of the operands
  // above. Swapping them there would swap the meaning here.
  if (outcome.index() == 1) {
    result.timed_out = true;
  } else if (auto ec = std::get<0>(outcome)) {
    result.error = ec.message();
  } else {
    result.socket.emplace(std::move(socket));
  }
  co_return result;
}

// The diagnostic's answer once the handshake worked.
std::string version_report(const std::expected<Json, std::string>& version) {
  // Every outcome of this function is a success text, even when the version is unreadable, because
  // the handshake has already worked by then.
  if (!version) return fmt::format("✅ Connected but failed to get version: {}", version.error());
  auto text = [&](const char* key) {
    auto it = version->find(key);
    // A missing or non-string field becomes an empty string, so an absent platform prints as a
    // blank and does not fail the report.
    return it != version->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto obs_version = SemanticVersion::parse(text("obsVersion"));
  if (!obs_version) return fmt::format("✅ Connected but failed to get version: {}", obs_version.error());
  auto ws_version = SemanticVersion::parse(text("obsWebSocketVersion"));
  if (!ws_version) return fmt::format("✅ Connected but failed to get version: {}", ws_version.error());
  std::vector<std::string> requests;
  if (auto list = version->find("availableRequests"); list != version->end() && list->is_array()) {
    for (const auto& r : *list) {
      // Entries that are not strings are skipped; a missing list gives an empty one.
      if (r.is_string()) requests.push_back(r.get<std::string>());
    }
  }
  return fmt::format(
      "✅ Connection successful!\nOBS Version: {}\nWebSocket Version: {}\nPlatform: {}\nAvailable Requests: {}",
      obs_version->text(), ws_version->debug(), text("platform"), fmt::join(requests, ", "));
}

CommandTask test_obs_connection(std::string host, std::uint16_t port) {
  log("[OBS Diagnostic] Testing connection to {}:{}", host, port);
  // host is copied, not moved, because the messages and the WebSocket connect below still need it.
  auto trying = tcp_connect(host, port, kTestTcpTimeout);
  auto tcp_attempt = co_await std::move(trying);
  if (tcp_attempt.timed_out) {
    co_return command_error(fmt::format(
        "❌ Connection timeout to {}:{}\nCheck: 1) OBS Studio is running, 2) Network connectivity, 3) Firewall settings",
        host, port));
  }
  if (!tcp_attempt.socket) {
    co_return command_error(fmt::format(
        "❌ TCP connection failed: {}\nCannot reach {}:{}\nCheck: 1) OBS Studio is running, 2) WebSocket server "
        "enabled, 3) Correct port",
        tcp_attempt.error, host, port));
  }
  log("[OBS Diagnostic] TCP connection successful to {}:{}", host, port);
  log("[OBS Diagnostic] Testing WebSocket handshake...");

  // Declared outside the block so that it outlives the test connection, whose destructor runs at
  // the closing brace.
  CommandResult result;
  {
    auto executor = co_await asio::this_coro::executor;
    // A client of its own, without a password: the held one is not touched.
    auto connecting = obs::ObsConnection::connect(executor, host, port, std::nullopt);
    auto connection = co_await std::move(connecting);
    if (!connection) {
      result = command_error(fmt::format(
          "❌ WebSocket handshake failed: {}\nTCP connection works, but WebSocket protocol failed.\nThis suggests a "
          "WebSocket version incompatibility.\nCheck OBS Studio version and WebSocket settings.",
          connection.error()));
    } else {
      log("[OBS Diagnostic] WebSocket handshake successful!");
      auto asking = (*connection)->request("GetVersion");
      auto version = co_await std::move(asking);
      // A failed GetVersion also ends here as an ordinary answer, not as a command error;
      // version_report words it.
      result = Json(version_report(version));
    }
    // The test connection closes here, before the TCP connection below.
  }
  // The overload with an error code does not throw. A failed close changes nothing about the
  // result, so the code is dropped.
  boost::system::error_code ignored;
  tcp_attempt.socket->close(ignored);
  co_return result;
}

}  // namespace

// The names in braces follow the order of the function's parameters, with AppHandle left out:
// start_obs_connection takes app, host, port, password and lists the last three.
std::vector<CommandRow> obs_connection_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_obs_connection", &start_obs_connection, {"host", "port", "password"}));
  rows.push_back(task_command("connect_obs_websocket", &connect_obs_websocket, {"host", "port", "password"}));
  rows.push_back(task_command("test_obs_connection", &test_obs_connection, {"host", "port"}));
  rows.push_back(task_command("stop_obs_connection", &stop_obs_connection));
  rows.push_back(task_command("disconnect_obs_websocket", &disconnect_obs_websocket));
  rows.push_back(task_command("get_obs_connection_status", &get_obs_connection_status));
  rows.push_back(task_command("get_obs_connection_config", &get_obs_connection_config));
  rows.push_back(task_command("ping_obs_connection", &ping_obs_connection));
  return rows;
}

}  // namespace lumisk
