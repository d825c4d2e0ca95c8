#include "framework/websocket_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <deque>
#include <map>
#include <mutex>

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

constexpr const char* kAbandoned = "the page that opened the WebSocket connection has gone";
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kPolicyViolation = 1008;

// A frame of bytes in the channel's form for raw bytes: "b", the message
// without its data as JSON, a U+0001 (JSON text never holds a raw control
// character), and the bytes in base64, which the page turns into the
// message's data as a Uint8Array. As a JSON array of numbers a frame took
// some forty times its size. A large frame goes in parts: each but the last
// "p", the frame's byte count, U+0001 and a part's base64, which the page
// gathers into one array. WebKit copies a call's arguments at once, in both
// processes: the parts are made and handed one at a time (see Outbox), so a
// large frame costs its bytes and about one part more.
constexpr std::size_t kBytesPart = std::size_t{3} << 18;  // a multiple of three: 1 MiB of base64

// What the page is handed at most at once and has not taken: a part of a
// large frame goes alone, while small messages go many at a time and never
// wait for a round trip each.
constexpr std::size_t kInFlightBytes = std::size_t{1} << 20;

std::string_view bytes_type(net::Frame::Kind kind) {
  switch (kind) {
    case net::Frame::Kind::Ping:
      return "Ping";
    case net::Frame::Kind::Pong:
      return "Pong";
    default:
      return "Binary";
  }
}

std::string bytes_part(std::size_t whole, std::string_view part) {
  std::string out = fmt::format("p{}\x01", whole);
  out.reserve(out.size() + (part.size() + 2) / 3 * 4);
  append_base64(out, part);
  return out;
}

std::string bytes_last(std::string_view type, std::string_view rest) {
  std::string out;
  out.reserve(16 + type.size() + (rest.size() + 2) / 3 * 4);
  out += R"(b{"type":")";
  out += type;
  out += R"("})";
  out += '\x01';
  append_base64(out, rest);
  return out;
}

// The size of a frame of bytes as the page's messages, all parts together.
std::size_t bytes_message_size(std::string_view type, std::size_t size) {
  const std::size_t parts = size > kBytesPart ? (size - 1) / kBytesPart : 0;
  const std::size_t rest = size - parts * kBytesPart;
  return parts * (2 + fmt::formatted_size("{}", size) + kBytesPart / 3 * 4) + 13 + type.size() + (rest + 2) / 3 * 4;
}

// One frame waiting to reach the page: a ready message (text, close), or
// bytes whose parts are made as they go.
struct Queued {
  std::string text;             // the message, or the bytes
  std::string_view bytes_type;  // empty for a ready message
  std::size_t at = 0;           // the bytes already handed
};

// What one socket holds for the page: the frames not yet handed, in the
// order they came, and what was handed and not yet taken. A socket never
// holds more than the backlog's bound of them, the first frame excepted:
// a single frame is bounded by the message limit. Only one thread at a time
// hands messages over, so they reach the page in order whichever thread
// heard of the last one taken.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  enum class Added { Queued, Overran, Dropped };

  Outbox(WebSocketClients::Deliver deliver, boost::asio::any_io_executor executor, std::size_t max_backlog)
      : m_deliver(std::move(deliver)), m_executor(std::move(executor)), m_max_backlog(max_backlog) {}

  // On the socket's strand, one frame at a time. A frame that overruns the
  // backlog drops what was not handed yet and leaves the page one last
  // message, a close with 1008, which goes at once; after it every frame is
  // dropped.
  Added add(net::Frame f) {
    Queued q;
    std::size_t size = 0;
    if (f.kind == net::Frame::Kind::Text) {
      q.text = frame_text("Text", [&](std::string& out) { json::dump_string_to(out, f.payload); });
      size = q.text.size();
    } else if (f.kind == net::Frame::Kind::Close) {
      q.text = close_text(f.close);
      size = q.text.size();
    } else {
      q.bytes_type = bytes_type(f.kind);
      size = bytes_message_size(q.bytes_type, f.payload.size());
      q.text = std::move(f.payload);
    }
    std::lock_guard lock(m_mutex);
    if (m_overrun) return Added::Dropped;
    if (m_bytes > 0 && m_bytes + size > m_max_backlog) {
      m_overrun = true;
      m_queue.clear();
      Queued close;
      close.text = close_text(net::CloseInfo{kPolicyViolation, WebSocketClients::kBacklogReason});
      m_bytes = m_in_flight + close.text.size();
      m_queue.push_back(std::move(close));
      return Added::Overran;
    }
    m_bytes += size;
    m_queue.push_back(std::move(q));
    return Added::Queued;
  }

  // Hands the page what the bound on messages in flight lets through.
  void pump() {
    std::unique_lock lock(m_mutex);
    if (m_pumping) return;
    m_pumping = true;
    while (!m_queue.empty() && (m_in_flight == 0 || m_overrun || m_in_flight + next_size() <= kInFlightBytes)) {
      std::string message = take_next();
      const std::size_t size = message.size();
      m_in_flight += size;
      lock.unlock();
      m_deliver(std::move(message), [self = shared_from_this(), size] { self->taken(size); });
      lock.lock();
    }
    m_pumping = false;
  }

 private:
  // From any thread. The next messages are made and handed on the runtime,
  // never on the thread that told (the window's main thread).
  void taken(std::size_t size) {
    {
      std::lock_guard lock(m_mutex);
      m_in_flight -= std::min(size, m_in_flight);
      m_bytes -= std::min(size, m_bytes);
      if (m_queue.empty()) return;
    }
    boost::asio::post(m_executor, [self = shared_from_this()] { self->pump(); });
  }

  // The size of the next message, as near as it matters for the bound.
  std::size_t next_size() const {
    const Queued& q = m_queue.front();
    if (q.bytes_type.empty()) return q.text.size();
    return (std::min(kBytesPart, q.text.size() - q.at) + 2) / 3 * 4;
  }

  std::string take_next() {
    Queued& q = m_queue.front();
    std::string message;
    if (q.bytes_type.empty()) {
      message = std::move(q.text);
    } else if (q.text.size() - q.at > kBytesPart) {
      message = bytes_part(q.text.size(), std::string_view(q.text).substr(q.at, kBytesPart));
      q.at += kBytesPart;
      return message;
    } else {
      message = bytes_last(q.bytes_type, std::string_view(q.text).substr(q.at));
    }
    m_queue.pop_front();
    return message;
  }

  const WebSocketClients::Deliver m_deliver;
  const boost::asio::any_io_executor m_executor;
  const std::size_t m_max_backlog;
  std::mutex m_mutex;
  std::deque<Queued> m_queue;
  std::size_t m_bytes = 0;      // queued and in flight, as the page's messages
  std::size_t m_in_flight = 0;  // handed and not taken
  bool m_pumping = false;
  bool m_overrun = false;
};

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
  auto outbox = std::make_shared<Outbox>(std::move(deliver), m_impl->runtime.executor(), m_impl->max_backlog_bytes);
  // Runs on the socket's strand, one frame at a time.
  auto on_frame = [owner, id, outbox](net::Frame f) {
    const bool last = f.kind == net::Frame::Kind::Close;
    switch (outbox->add(std::move(f))) {
      case Outbox::Added::Queued:
        outbox->pump();
        if (last) {
          if (auto impl = owner.lock()) impl->forget(id);
        }
        return;
      case Outbox::Added::Overran: {
        outbox->pump();
        auto impl = owner.lock();
        auto socket = impl ? impl->forget(id) : nullptr;
        if (socket) socket->shut(net::CloseInfo{kPolicyViolation, kBacklogReason});
        return;
      }
      case Outbox::Added::Dropped:
        // The frames that arrive while the close after an overrun is under way.
        if (last) {
          if (auto impl = owner.lock()) impl->forget(id);
        }
        return;
    }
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
