#include "framework/websocket_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "runtime/spawn_logged.h"

namespace lumisk::framework {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxMessageBytes = 64u << 20;
constexpr std::size_t kMaxControlPayload = 125;  // RFC 6455 5.5
constexpr std::size_t kMaxCloseReason = 123;     // the control payload less the two bytes of the code

Json bytes_json(std::string_view bytes) {
  Json list = Json::array();
  for (unsigned char b : bytes) list.push_back(b);
  return list;
}

Json frame(std::string_view type, Json data) {
  Json out = Json::object();
  out["type"] = type;
  out["data"] = std::move(data);
  return out;
}

std::expected<std::string, std::string> bytes_of(const Json& data) {
  if (!data.is_array()) return std::unexpected(std::string("expected an array of bytes"));
  std::string out;
  out.reserve(data.size());
  for (const auto& b : data) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return std::unexpected(std::string("expected an array of bytes"));
    }
    out.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

// The codes an endpoint may put in a close frame (RFC 6455 7.4): the
// registered ones meant for the wire and the ranges for libraries and
// applications. 1004-1006 and 1015 only ever describe a close locally.
bool sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A message of the page, checked in full before it is queued: the write loop
// only ever sends.
struct Outgoing {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // the text, the bytes or the control payload
  websocket::close_reason reason{websocket::close_code::normal};
};

std::expected<Outgoing, std::string> outgoing_of(const Json& message) {
  if (!message.is_object()) return std::unexpected(std::string("expected a message {type, data}"));
  const auto type_it = message.find("type");
  if (type_it == message.end()) return std::unexpected(std::string("a WebSocket message needs a type"));
  if (!type_it->is_string()) {
    return std::unexpected(fmt::format("unknown WebSocket message type {}", json::describe_unexpected(*type_it)));
  }
  const std::string& type = type_it->get_ref<const std::string&>();
  const auto data_it = message.find("data");
  const Json data = data_it != message.end() ? *data_it : Json(nullptr);
  Outgoing out;
  if (type == "Text") {
    if (!data.is_string()) return std::unexpected(std::string("a Text message needs a string"));
    out.payload = data.get<std::string>();
    return out;
  }
  if (type == "Binary" || type == "Ping" || type == "Pong") {
    auto bytes = bytes_of(data);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.kind =
        type == "Binary" ? Outgoing::Kind::Binary : (type == "Ping" ? Outgoing::Kind::Ping : Outgoing::Kind::Pong);
    if (out.kind != Outgoing::Kind::Binary && bytes->size() > kMaxControlPayload) {
      return std::unexpected(std::string("a control frame carries at most 125 bytes"));
    }
    out.payload = std::move(*bytes);
    return out;
  }
  if (type == "Close") {
    out.kind = Outgoing::Kind::Close;
    if (data.is_null()) return out;
    const std::string refused = "a Close message needs null or {code, reason}";
    if (!data.is_object()) return std::unexpected(refused);
    if (auto code = data.find("code"); code != data.end()) {
      auto value = json::read<std::uint16_t>(*code);
      if (!value) return std::unexpected(refused);
      if (!sendable_close_code(*value)) {
        return std::unexpected(fmt::format("the close code {} cannot be sent: RFC 6455 reserves it", *value));
      }
      out.reason.code = *value;
    }
    if (auto reason = data.find("reason"); reason != data.end()) {
      if (!reason->is_string()) return std::unexpected(refused);
      out.reason.reason = reason->get<std::string>().substr(0, kMaxCloseReason);
    }
    return out;
  }
  return std::unexpected(fmt::format("unknown WebSocket message type {}", type));
}

struct Target {
  bool tls = false;
  std::string host;  // for resolving and for SNI and the certificate check
  std::string port;
  std::string host_header;
  std::string path;
};

std::expected<Target, std::string> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(fmt::format("invalid WebSocket URL {}: {}", url, parsed.error().message()));
  Target target;
  const std::string scheme = std::string(parsed->scheme());
  if (scheme == "wss") {
    target.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected(fmt::format("invalid WebSocket URL {}: the scheme must be ws or wss", url));
  }
  target.host = std::string(parsed->host_address());
  if (target.host.empty()) return std::unexpected(fmt::format("invalid WebSocket URL {}: no host", url));
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.host_header = std::string(parsed->encoded_host()) + (parsed->has_port() ? ":" + target.port : "");
  target.path = std::string(parsed->encoded_path());
  if (target.path.empty()) target.path = "/";
  if (parsed->has_query()) target.path += "?" + std::string(parsed->encoded_query());
  return target;
}

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void send(Outgoing message, WebSocketClients::Done done) = 0;
  virtual void shut() = 0;
};

constexpr const char* kAbandoned = "the page that opened the WebSocket connection has gone";

}  // namespace

struct WebSocketClients::Impl : std::enable_shared_from_this<WebSocketClients::Impl> {
  Runtime& runtime;
  ssl::context tls{ssl::context::tls_client};
  std::mutex mutex;
  std::map<std::uint64_t, std::weak_ptr<SessionBase>> sessions;
  std::uint64_t next_id = 1;

  explicit Impl(Runtime& r) : runtime(r) {
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
  }

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    sessions.erase(id);
  }
};

namespace {

template <class Ws>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Ws>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<WebSocketClients::Impl> owner, std::uint64_t id, asio::strand<asio::any_io_executor> strand,
          WebSocketClients::Deliver deliver, Args&&... args)
      : m_owner(std::move(owner)),
        m_id(id),
        m_strand(strand),
        m_ws(strand, std::forward<Args>(args)...),
        m_deliver(std::move(deliver)) {}

  // Coroutines start later than they are made: each holds its session itself.
  static asio::awaitable<void> run(std::shared_ptr<Session> self, Target target, WebSocketClients::Done done) {
    co_await self->run_session(std::move(target), std::move(done));
  }

  asio::awaitable<void> run_session(Target target, WebSocketClients::Done done) {
    auto failed = [&](const std::string& step, const beast::error_code& ec) {
      done(std::unexpected(m_shut ? std::string(kAbandoned) : fmt::format("{}: {}", step, ec.message())));
      m_owner->forget(m_id);
    };
    auto abandoned = [&] {
      beast::error_code ignored;
      beast::get_lowest_layer(m_ws).socket().close(ignored);
      done(std::unexpected(std::string(kAbandoned)));
      m_owner->forget(m_id);
    };

    tcp::resolver resolver(m_strand);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, as_tuple_awaitable);
    if (resolve_ec) co_return failed("cannot resolve " + target.host, resolve_ec);
    if (m_shut) co_return abandoned();

    auto& socket = beast::get_lowest_layer(m_ws);
    socket.expires_after(kConnectTimeout);
    auto [connect_ec, endpoint] = co_await socket.async_connect(endpoints, as_tuple_awaitable);
    if (connect_ec) co_return failed("cannot connect to " + target.host_header, connect_ec);
    (void)endpoint;

    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
      auto& tls = m_ws.next_layer();
      // SNI, then the certificate must name this host.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
        co_return failed("TLS setup failed",
                         beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      tls.set_verify_callback(ssl::host_name_verification(target.host));
      auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, as_tuple_awaitable);
      if (tls_ec) co_return failed("TLS handshake failed", tls_ec);
    }

    socket.expires_never();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    m_ws.read_message_max(kMaxMessageBytes);
    auto [handshake_ec] = co_await m_ws.async_handshake(target.host_header, target.path, as_tuple_awaitable);
    if (handshake_ec) co_return failed("WebSocket handshake failed", handshake_ec);
    m_open = true;
    if (m_shut) {
      // Abandoned while it connected: the server still sees a proper close.
      co_await m_ws.async_close(websocket::close_code::going_away, as_tuple_awaitable);
      co_return abandoned();
    }

    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) m_deliver(frame("Ping", bytes_json(payload)));
      if (kind == websocket::frame_type::pong) m_deliver(frame("Pong", bytes_json(payload)));
    });
    done(Json(m_id));

    beast::flat_buffer buffer;
    for (;;) {
      auto [read_ec, size] = co_await m_ws.async_read(buffer, as_tuple_awaitable);
      (void)size;
      if (read_ec == websocket::error::closed) {
        const auto& reason = m_ws.reason();
        Json data = Json::object();
        data["code"] = static_cast<std::uint16_t>(reason.code);
        data["reason"] = std::string(reason.reason.c_str());
        m_deliver(frame("Close", std::move(data)));
        break;
      }
      if (read_ec) {
        // The transport ended without a close frame.
        m_deliver(frame("Close", nullptr));
        break;
      }
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      m_deliver(m_ws.got_text() ? frame("Text", Json(text)) : frame("Binary", bytes_json(text)));
    }
    m_closed = true;
    m_owner->forget(m_id);
    for (auto& [message, pending] : m_outbox) pending(std::unexpected(std::string("WebSocket connection closed")));
    m_outbox.clear();
  }

  void shut() override {
    asio::post(m_strand, [self = this->shared_from_this()] {
      if (self->m_shut) return;
      self->m_shut = true;
      if (!self->m_open) {
        // Still connecting: whatever step it waits for ends now.
        beast::get_lowest_layer(self->m_ws).cancel();
        return;
      }
      Outgoing going_away;
      going_away.kind = Outgoing::Kind::Close;
      going_away.reason = websocket::close_reason(websocket::close_code::going_away);
      self->queue(std::move(going_away), [](const std::expected<Json, std::string>&) {});
    });
  }

  void send(Outgoing message, WebSocketClients::Done done) override {
    asio::post(m_strand, [self = this->shared_from_this(), message = std::move(message),
                          done = std::move(done)]() mutable { self->queue(std::move(message), std::move(done)); });
  }

 private:
  // On the strand.
  void queue(Outgoing message, WebSocketClients::Done done) {
    if (m_closed) {
      done(std::unexpected(std::string("WebSocket connection closed")));
      return;
    }
    m_outbox.emplace_back(std::move(message), std::move(done));
    if (!m_writing) {
      m_writing = true;
      asio::co_spawn(m_strand, write_loop(this->shared_from_this()), spawn_logged("[WebSocket] Write loop"));
    }
  }

  // Every queued message is answered, and the loop always ends with
  // m_writing cleared, whatever one write does.
  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    while (!self->m_outbox.empty() && !self->m_closed) {
      auto [message, done] = std::move(self->m_outbox.front());
      self->m_outbox.pop_front();
      std::expected<Json, std::string> result;
      try {
        result = co_await self->write_one(message);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      done(std::move(result));
    }
    self->m_writing = false;
  }

  asio::awaitable<std::expected<Json, std::string>> write_one(const Outgoing& message) {
    beast::error_code ec;
    switch (message.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary:
        m_ws.text(message.kind == Outgoing::Kind::Text);
        std::tie(ec, std::ignore) = co_await m_ws.async_write(asio::buffer(message.payload), as_tuple_awaitable);
        break;
      case Outgoing::Kind::Ping:
      case Outgoing::Kind::Pong: {
        websocket::ping_data payload(message.payload.data(), message.payload.size());
        std::tie(ec) = message.kind == Outgoing::Kind::Ping ? co_await m_ws.async_ping(payload, as_tuple_awaitable)
                                                            : co_await m_ws.async_pong(payload, as_tuple_awaitable);
        break;
      }
      case Outgoing::Kind::Close:
        std::tie(ec) = co_await m_ws.async_close(message.reason, as_tuple_awaitable);
        break;
    }
    if (ec) co_return std::unexpected(ec.message());
    co_return Json(nullptr);
  }

  std::shared_ptr<WebSocketClients::Impl> m_owner;
  std::uint64_t m_id;
  asio::strand<asio::any_io_executor> m_strand;
  Ws m_ws;
  WebSocketClients::Deliver m_deliver;
  std::deque<std::pair<Outgoing, WebSocketClients::Done>> m_outbox;
  bool m_writing = false;
  bool m_closed = false;
  bool m_open = false;  // the handshake is done: a close goes through the write loop
  bool m_shut = false;  // close_all: the page that opened the socket has gone
};

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

WebSocketClients::WebSocketClients(Runtime& runtime) : m_impl(std::make_shared<Impl>(runtime)) {}
WebSocketClients::~WebSocketClients() = default;

void WebSocketClients::connect(std::string url, Deliver deliver, Done done) {
  auto target = parse_target(url);
  if (!target) {
    done(std::unexpected(target.error()));
    return;
  }
  auto strand = asio::make_strand(m_impl->runtime.executor());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_impl->mutex);
    id = m_impl->next_id++;
  }
  auto start = [&](auto session) {
    {
      std::lock_guard lock(m_impl->mutex);
      m_impl->sessions[id] = session;
    }
    using S = typename decltype(session)::element_type;
    asio::co_spawn(strand, S::run(session, std::move(*target), std::move(done)), spawn_logged("[WebSocket] Session"));
  };
  if (target->tls) {
    start(std::make_shared<Session<TlsSocket>>(m_impl, id, strand, std::move(deliver), m_impl->tls));
  } else {
    start(std::make_shared<Session<PlainSocket>>(m_impl, id, strand, std::move(deliver)));
  }
}

void WebSocketClients::close_all() {
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lock(m_impl->mutex);
    for (auto& [id, weak] : m_impl->sessions) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
    m_impl->sessions.clear();
  }
  for (auto& session : live) session->shut();
}

void WebSocketClients::send(std::uint64_t id, Json message, Done done) {
  std::shared_ptr<SessionBase> session;
  {
    std::lock_guard lock(m_impl->mutex);
    if (auto it = m_impl->sessions.find(id); it != m_impl->sessions.end()) session = it->second.lock();
  }
  if (!session) {
    done(std::unexpected(std::string("WebSocket connection not found")));
    return;
  }
  auto outgoing = outgoing_of(message);
  if (!outgoing) {
    done(std::unexpected(std::move(outgoing.error())));
    return;
  }
  session->send(std::move(*outgoing), std::move(done));
}

}  // namespace lumisk::framework
