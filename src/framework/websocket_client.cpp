#include "framework/websocket_client.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "net/websocket.h"

namespace lumisk::framework {
namespace {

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

// At most kMaxCloseReason bytes, never ending inside a character: the peer
// must get valid UTF-8.
std::string close_reason_cut(const std::string& reason) {
  if (reason.size() <= kMaxCloseReason) return reason;
  std::size_t end = kMaxCloseReason;
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
  return reason.substr(0, end);
}

// The codes an endpoint may put in a close frame (RFC 6455 7.4): the
// registered ones meant for the wire and the ranges for libraries and
// applications. 1004-1006 and 1015 only ever describe a close locally.
bool sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A message of the page, checked in full before it is queued: the socket
// only ever sends.
using Outgoing = net::Outgoing;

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
      out.close.code = *value;
    }
    if (auto reason = data.find("reason"); reason != data.end()) {
      if (!reason->is_string()) return std::unexpected(refused);
      out.close.reason = close_reason_cut(reason->get_ref<const std::string&>());
    }
    return out;
  }
  return std::unexpected(fmt::format("unknown WebSocket message type {}", type));
}

Json frame_json(const net::Frame& f) {
  switch (f.kind) {
    case net::Frame::Kind::Text:
      return frame("Text", Json(f.payload));
    case net::Frame::Kind::Binary:
      return frame("Binary", bytes_json(f.payload));
    case net::Frame::Kind::Ping:
      return frame("Ping", bytes_json(f.payload));
    case net::Frame::Kind::Pong:
      return frame("Pong", bytes_json(f.payload));
    case net::Frame::Kind::Close:
      break;
  }
  if (!f.close) return frame("Close", nullptr);
  Json data = Json::object();
  data["code"] = f.close->code;
  data["reason"] = f.close->reason;
  return frame("Close", std::move(data));
}

constexpr const char* kAbandoned = "the page that opened the WebSocket connection has gone";
constexpr std::uint16_t kGoingAway = 1001;

}  // namespace

struct WebSocketClients::Impl {
  Runtime& runtime;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<net::WebSocket>> sessions;
  std::uint64_t next_id = 1;

  explicit Impl(Runtime& r) : runtime(r) {}

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    sessions.erase(id);
  }
};

WebSocketClients::WebSocketClients(Runtime& runtime) : m_impl(std::make_shared<Impl>(runtime)) {}
WebSocketClients::~WebSocketClients() = default;

void WebSocketClients::connect(std::string url, Deliver deliver, Done done) {
  std::weak_ptr<Impl> owner = m_impl;
  // Registered under the lock before it can answer, so that close_all()
  // reaches a socket that is still opening.
  std::lock_guard lock(m_impl->mutex);
  const std::uint64_t id = m_impl->next_id++;
  auto on_frame = [owner, id, deliver = std::move(deliver)](net::Frame f) {
    const bool last = f.kind == net::Frame::Kind::Close;
    deliver(frame_json(f));
    if (!last) return;
    if (auto impl = owner.lock()) impl->forget(id);
  };
  // `opened` may run at once (a URL that cannot be used): it must not take the lock.
  auto failed_at_once = std::make_shared<bool>(false);
  auto opened = [owner, id, failed_at_once, done = std::move(done)](std::expected<void, std::string> result) {
    if (result) {
      done(Json(id));
      return;
    }
    *failed_at_once = true;
    if (result.error() == net::kOpenAbandoned) result.error() = kAbandoned;
    done(std::unexpected(std::move(result.error())));
  };
  net::WebSocketOptions options;
  options.max_message_bytes = kMaxMessageBytes;
  auto socket = net::WebSocket::connect(m_impl->runtime.executor(), std::move(url), options, std::move(on_frame),
                                        std::move(opened));
  if (!*failed_at_once) m_impl->sessions[id] = std::move(socket);
}

void WebSocketClients::close_all() {
  std::map<std::uint64_t, std::shared_ptr<net::WebSocket>> live;
  {
    std::lock_guard lock(m_impl->mutex);
    live.swap(m_impl->sessions);
  }
  for (auto& [id, socket] : live) socket->shut(net::CloseInfo{kGoingAway, ""});
}

void WebSocketClients::send(std::uint64_t id, Json message, Done done) {
  std::shared_ptr<net::WebSocket> socket;
  {
    std::lock_guard lock(m_impl->mutex);
    if (auto it = m_impl->sessions.find(id); it != m_impl->sessions.end()) socket = it->second;
  }
  if (!socket) {
    done(std::unexpected(std::string("WebSocket connection not found")));
    return;
  }
  auto outgoing = outgoing_of(message);
  if (!outgoing) {
    done(std::unexpected(std::move(outgoing.error())));
    return;
  }
  socket->send(std::move(*outgoing), [done = std::move(done)](std::expected<void, std::string> sent) {
    if (!sent) {
      done(std::unexpected(std::move(sent.error())));
      return;
    }
    done(Json(nullptr));
  });
}

}  // namespace lumisk::framework
