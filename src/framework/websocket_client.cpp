#include "framework/websocket_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "framework/base64.h"
#include "net/websocket.h"

namespace lumisk::framework {
namespace {

constexpr std::size_t kMaxMessageBytes = 64u << 20;
constexpr std::size_t kMaxControlPayload = 125;  // RFC 6455 5.5
constexpr std::size_t kMaxCloseReason = 123;     // the control payload less the two bytes of the code

// {"type":"…","data":…}.
std::string frame_text(std::string_view type, const std::function<void(std::string&)>& write_data) {
  std::string out = R"({"type":")";
  out += type;
  out += R"(","data":)";
  write_data(out);
  out += '}';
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

std::string close_text(const std::optional<net::CloseInfo>& close) {
  return frame_text("Close", [&](std::string& out) {
    if (!close) {
      out += "null";
      return;
    }
    Json data = Json::object();
    data["code"] = close->code;
    data["reason"] = close->reason;
    json::dump_to(out, data);
  });
}

// A frame of bytes in the channel's form for raw bytes: "b", the message
// without its data as JSON, a U+0001 (JSON text never holds a raw control
// character), and the bytes in base64, which the page turns into the
// message's data as a Uint8Array. As a JSON array of numbers a frame took
// some forty times its size. A large frame goes in parts: each but the last
// "p", the frame's byte count, U+0001 and a part's base64, which the page
// gathers into one array; WebKit copies a call's arguments several times
// over, and a part at a time it reuses the room of the part before.
constexpr std::size_t kBytesPart = std::size_t{3} << 18;  // a multiple of three: 1 MiB of base64

std::vector<std::string> bytes_frame(std::string_view type, std::string_view bytes) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (; bytes.size() - at > kBytesPart; at += kBytesPart) {
    std::string part = fmt::format("p{}\x01", bytes.size());
    part.reserve(part.size() + kBytesPart / 3 * 4);
    append_base64(part, bytes.substr(at, kBytesPart));
    parts.push_back(std::move(part));
  }
  std::string out;
  out.reserve(16 + type.size() + (bytes.size() - at + 2) / 3 * 4);
  out += R"(b{"type":")";
  out += type;
  out += R"("})";
  out += '\x01';
  append_base64(out, bytes.substr(at));
  parts.push_back(std::move(out));
  return parts;
}

// The page's messages of one frame: one, or the parts of a large frame of bytes.
std::vector<std::string> frame_messages(const net::Frame& f) {
  switch (f.kind) {
    case net::Frame::Kind::Text: {
      std::vector<std::string> one;
      one.push_back(frame_text("Text", [&](std::string& out) { json::dump_string_to(out, f.payload); }));
      return one;
    }
    case net::Frame::Kind::Binary:
      return bytes_frame("Binary", f.payload);
    case net::Frame::Kind::Ping:
      return bytes_frame("Ping", f.payload);
    case net::Frame::Kind::Pong:
      return bytes_frame("Pong", f.payload);
    case net::Frame::Kind::Close:
      break;
  }
  std::vector<std::string> one;
  one.push_back(close_text(f.close));
  return one;
}

// What one socket has handed the page and the page has not taken yet. The
// first message always goes, however large: a single frame is bounded by
// the message limit.
struct Backlog {
  std::mutex mutex;
  std::size_t bytes = 0;
  bool overrun = false;
};

constexpr const char* kAbandoned = "the page that opened the WebSocket connection has gone";
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kPolicyViolation = 1008;

}  // namespace

struct WebSocketClients::Impl {
  Runtime& runtime;
  const std::size_t max_backlog_bytes;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<net::WebSocket>> sessions;
  std::uint64_t next_id = 1;

  Impl(Runtime& r, std::size_t max_backlog) : runtime(r), max_backlog_bytes(max_backlog) {}

  std::shared_ptr<net::WebSocket> forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    auto socket = std::move(it->second);
    sessions.erase(it);
    return socket;
  }
};

WebSocketClients::WebSocketClients(Runtime& runtime, std::size_t max_backlog_bytes)
    : m_impl(std::make_shared<Impl>(runtime, max_backlog_bytes)) {}
WebSocketClients::~WebSocketClients() = default;

void WebSocketClients::connect(std::string url, Deliver deliver, Done done) {
  std::weak_ptr<Impl> owner = m_impl;
  // Registered under the lock before it can answer, so that close_all()
  // reaches a socket that is still opening.
  std::lock_guard lock(m_impl->mutex);
  const std::uint64_t id = m_impl->next_id++;
  auto backlog = std::make_shared<Backlog>();
  const std::size_t max_backlog = m_impl->max_backlog_bytes;
  // Runs on the socket's strand, one frame at a time.
  auto on_frame = [owner, id, backlog, max_backlog, deliver = std::move(deliver)](net::Frame f) {
    const bool last = f.kind == net::Frame::Kind::Close;
    std::vector<std::string> messages = frame_messages(f);
    f.payload.clear();
    f.payload.shrink_to_fit();
    std::size_t total = 0;
    for (const auto& message : messages) total += message.size();
    bool overran = false;
    {
      std::lock_guard lock(backlog->mutex);
      // After an overrun the page has had its last message: the frames that
      // arrive while the close is under way are dropped.
      if (backlog->overrun) {
        if (last) {
          if (auto impl = owner.lock()) impl->forget(id);
        }
        return;
      }
      if (backlog->bytes > 0 && backlog->bytes + total > max_backlog) {
        backlog->overrun = overran = true;
      } else {
        backlog->bytes += total;
      }
    }
    if (overran) {
      deliver(close_text(net::CloseInfo{kPolicyViolation, kBacklogReason}), [] {});
      auto impl = owner.lock();
      auto socket = impl ? impl->forget(id) : nullptr;
      if (socket) socket->shut(net::CloseInfo{kPolicyViolation, kBacklogReason});
      return;
    }
    for (auto& message : messages) {
      const std::size_t size = message.size();
      deliver(std::move(message), [backlog, size] {
        std::lock_guard lock(backlog->mutex);
        backlog->bytes -= std::min(size, backlog->bytes);
      });
    }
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
