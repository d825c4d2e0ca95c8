#include "net/websocket.h"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "net/target.h"
#include "runtime/spawn_logged.h"

namespace lumisk::net {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class Session : public WebSocket, public std::enable_shared_from_this<Session<Ws>> {
 public:
  template <class... Args>
  Session(asio::strand<asio::any_io_executor> strand, WebSocketOptions options, OnFrame on_frame, Args&&... args)
      : m_strand(strand),
        m_options(std::move(options)),
        m_ws(strand, std::forward<Args>(args)...),
        m_on_frame(std::move(on_frame)),
        m_open_timer(strand) {}

  // Coroutines start later than they are made: each holds its session itself.
  static asio::awaitable<void> run(std::shared_ptr<Session> self, Target target, Opened opened) {
    co_await self->run_session(std::move(target), std::move(opened));
  }

  void send(Outgoing message, Sent done) override {
    // At once when the caller is on the strand already (the OBS connection
    // is): a request goes on the wire without waiting for another turn.
    asio::dispatch(m_strand, [self = this->shared_from_this(), message = std::move(message),
                              done = std::move(done)]() mutable { self->queue(std::move(message), std::move(done)); });
  }

  void shut(CloseInfo reason) override {
    asio::post(m_strand, [self = this->shared_from_this(), reason = std::move(reason)]() mutable {
      switch (self->m_phase) {
        case Phase::Opening:
        case Phase::OpeningTimedOut:
          // Still opening: whatever step it waits for ends now.
          self->m_phase = self->m_phase == Phase::Opening ? Phase::Abandoned : Phase::AbandonedTimedOut;
          self->m_resolver_cancel();
          beast::get_lowest_layer(self->m_ws).cancel();
          return;
        case Phase::Open:
          self->m_phase = Phase::Closing;
          break;
        default:
          // Shut already, failed, or the peer's Close is in: nothing is left to end.
          return;
      }
      Outgoing close;
      close.kind = Outgoing::Kind::Close;
      close.close = std::move(reason);
      self->queue(std::move(close), [](const std::expected<void, std::string>&) {});
    });
  }

  asio::any_io_executor executor() const override { return m_strand; }

  bool peer_finished() override {
    if (close_delivered()) return true;
    auto& socket = beast::get_lowest_layer(m_ws).socket();
    if (!accepts_messages() || !socket.is_open()) return false;
    // Asks the kernel without reading: what the read loop has not yet read
    // stays where it is.
    pollfd entry{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

 private:
  // Where the socket stands; changed on the strand only.
  enum class Phase {
    Opening,            // resolving, connecting, TLS, the handshake
    OpeningTimedOut,    // the time limit passed while opening: the step under way fails
    Abandoned,          // shut() while opening: the step under way fails, a handshake
                        // done all the same is closed again
    AbandonedTimedOut,  // both: the step under way fails, and nothing more is sent
    Failed,             // the opening failed, `opened` has its text
    Open,               // the handshake is done: messages and a close go through the write loop
    Closing,            // shut() once open: our close is queued
    CloseDelivered,     // the last frame is delivered; what was queued before is still written
    Ended,              // the read loop is over: nothing more is written or delivered
  };

  asio::awaitable<void> run_session(Target target, Opened opened) {
    // One limit for the whole opening: resolving, connecting, TLS and the
    // handshake each stop when it runs out.
    m_open_timer.expires_after(m_options.open_timeout);
    m_open_timer.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      if (self->m_phase == Phase::Opening) {
        self->m_phase = Phase::OpeningTimedOut;
      } else if (self->m_phase == Phase::Abandoned) {
        self->m_phase = Phase::AbandonedTimedOut;
      } else {
        return;
      }
      self->m_resolver_cancel();
      beast::get_lowest_layer(self->m_ws).cancel();
    });
    auto describe = [&](const std::string& step, const beast::error_code& ec) {
      if (m_phase == Phase::Abandoned || m_phase == Phase::AbandonedTimedOut) return std::string(kOpenAbandoned);
      if (m_phase == Phase::OpeningTimedOut) {
        return fmt::format("{}: timed out after {} ms", step, m_options.open_timeout.count());
      }
      return fmt::format("{}: {}", step, ec.message());
    };
    auto fail_with = [&](std::string text) {
      m_open_timer.cancel();
      m_phase = Phase::Failed;
      beast::error_code ignored;
      beast::get_lowest_layer(m_ws).socket().close(ignored);
      opened(std::unexpected(std::move(text)));
    };
    auto fail = [&](const std::string& step, const beast::error_code& ec) { fail_with(describe(step, ec)); };

    tcp::resolver resolver(m_strand);
    m_resolver_cancel = [&resolver] { resolver.cancel(); };
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, as_tuple_awaitable);
    m_resolver_cancel = [] {};
    if (!resolve_ec && m_phase != Phase::Opening) resolve_ec = asio::error::operation_aborted;
    if (resolve_ec) co_return fail("cannot resolve " + target.host, resolve_ec);

    auto& socket = beast::get_lowest_layer(m_ws);
    auto [connect_ec, endpoint] = co_await socket.async_connect(endpoints, as_tuple_awaitable);
    (void)endpoint;
    if (!connect_ec && m_phase != Phase::Opening) connect_ec = asio::error::operation_aborted;
    if (connect_ec) co_return fail("cannot connect to " + target.host_header, connect_ec);
    // Messages are small and answered one by one: Nagle would only delay them.
    beast::error_code no_delay_ec;
    socket.socket().set_option(tcp::no_delay(true), no_delay_ec);

    if constexpr (std::is_same_v<Ws, TlsStream>) {
      auto& tls = m_ws.next_layer();
      if (auto refused = prepare_client_session(tls.native_handle(), target.host, m_options.tls)) {
        co_return fail_with(std::move(*refused));
      }
      auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, as_tuple_awaitable);
      if (!tls_ec && m_phase != Phase::Opening) tls_ec = asio::error::operation_aborted;
      if (tls_ec) {
        co_return fail_with(m_phase != Phase::Opening
                                ? describe("TLS handshake failed", tls_ec)
                                : "TLS handshake failed: " + handshake_failure_text(tls_ec, tls.native_handle()));
      }
    }

    m_ws.read_message_max(m_options.max_message_bytes);
    if (!m_options.subprotocol.empty()) {
      m_ws.set_option(
          websocket::stream_base::decorator([protocol = m_options.subprotocol](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, protocol);
          }));
    }
    auto [handshake_ec] = co_await m_ws.async_handshake(target.host_header, target.path, as_tuple_awaitable);
    // An abandoned opening whose handshake is done within the time limit
    // still closes properly below; one past the limit just ends.
    if (!handshake_ec && (m_phase == Phase::OpeningTimedOut || m_phase == Phase::AbandonedTimedOut)) {
      handshake_ec = asio::error::operation_aborted;
    }
    if (handshake_ec) co_return fail("WebSocket handshake failed", handshake_ec);
    m_open_timer.cancel();
    // From here the WebSocket's own keep-alive and close limits apply.
    socket.expires_never();
    // Once open, the handshake limit governs only the closing handshake. The
    // suggested 30 s held a socket whose close had stalled that long, with
    // the peer's own Close and end already in.
    auto limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
    limits.handshake_timeout = m_options.close_timeout;
    m_ws.set_option(limits);
    if (m_phase == Phase::Abandoned) {
      // Abandoned while it opened: the server still sees a proper close.
      m_phase = Phase::Closing;
      co_await m_ws.async_close(websocket::close_code::going_away, as_tuple_awaitable);
      beast::error_code ignored;
      socket.socket().close(ignored);
      opened(std::unexpected(std::string(kOpenAbandoned)));
      co_return;
    }
    m_phase = Phase::Open;

    // The peer's Close is handed over the moment it is read, not once the
    // close handshake and the TCP teardown behind it are done: the socket
    // carries nothing more from then on, and a user about to send or to
    // report the socket as open already knows that it is gone.
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) m_on_frame(Frame{Frame::Kind::Ping, std::string(payload), {}});
      if (kind == websocket::frame_type::pong) m_on_frame(Frame{Frame::Kind::Pong, std::string(payload), {}});
      if (kind == websocket::frame_type::close) deliver_close(peer_close());
    });
    opened({});

    for (;;) {
      // Read into the payload itself: a large message is not copied out of
      // a buffer of the socket's, which would keep its room.
      std::string payload;
      auto buffer = asio::dynamic_buffer(payload);
      auto [read_ec, size] = co_await m_ws.async_read(buffer, as_tuple_awaitable);
      (void)size;
      if (read_ec == websocket::error::closed) {
        deliver_close(peer_close());
        break;
      }
      if (read_ec) {
        // The transport ended without a close frame: at its plain end
        // nothing more is said, a failure is named.
        const bool plain_end = read_ec == asio::error::eof || read_ec == asio::ssl::error::stream_truncated;
        deliver_close(std::nullopt, plain_end ? std::string() : read_ec.message());
        break;
      }
      m_on_frame(Frame{m_ws.got_text() ? Frame::Kind::Text : Frame::Kind::Binary, std::move(payload), {}});
    }
    m_phase = Phase::Ended;
    beast::error_code ignored;
    socket.socket().close(ignored);
    for (auto& [message, pending] : m_outbox) pending(std::unexpected(std::string("WebSocket connection closed")));
    m_outbox.clear();
    m_queued_bytes = m_in_flight ? m_in_flight->first.payload.size() : 0;
    // Nothing is delivered after the Close frame.
    m_on_frame = [](Frame) {};
  }

  bool accepts_messages() const { return m_phase == Phase::Open || m_phase == Phase::Closing; }
  bool close_delivered() const { return m_phase == Phase::CloseDelivered || m_phase == Phase::Ended; }

  CloseInfo peer_close() const {
    const auto& reason = m_ws.reason();
    return CloseInfo{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str())};
  }

  // The last frame, delivered once.
  void deliver_close(std::optional<CloseInfo> close, std::string failure = {}) {
    if (close_delivered()) return;
    m_phase = Phase::CloseDelivered;
    m_on_frame(Frame{Frame::Kind::Close, std::move(failure), std::move(close)});
  }

  // On the strand.
  void queue(Outgoing message, Sent done) {
    if (!accepts_messages()) {
      done(std::unexpected(
          std::string(close_delivered() ? "WebSocket connection closed" : "WebSocket connection not open")));
      return;
    }
    const std::size_t size = message.payload.size();
    if (message.kind != Outgoing::Kind::Close && m_queued_bytes > 0 &&
        m_queued_bytes + size > m_options.max_queued_bytes) {
      done(std::unexpected(std::string(kNotReading)));
      return;
    }
    m_queued_bytes += size;
    m_outbox.emplace_back(std::move(message), std::move(done));
    if (!m_in_flight) write_next();
  }

  // One write at a time, each started from the completion of the one before
  // (on the strand), so that a message is written as soon as it is queued.
  // The message in flight is held apart from the outbox, which the end of
  // the read loop empties.
  void write_next() {
    // A done() that sends again from the strand has already started the next write.
    if (m_in_flight || m_outbox.empty() || m_phase == Phase::Ended) return;
    m_in_flight = std::move(m_outbox.front());
    m_outbox.pop_front();
    const Outgoing& message = m_in_flight->first;
    auto written = [self = this->shared_from_this()](beast::error_code ec, auto&&...) {
      auto [sent, done] = std::move(*self->m_in_flight);
      self->m_in_flight.reset();
      self->m_queued_bytes -= std::min(sent.payload.size(), self->m_queued_bytes);
      if (ec) {
        done(std::unexpected(ec.message()));
      } else {
        done({});
      }
      self->write_next();
    };
    switch (message.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary:
        m_ws.text(message.kind == Outgoing::Kind::Text);
        m_ws.async_write(asio::buffer(message.payload), std::move(written));
        break;
      case Outgoing::Kind::Ping:
      case Outgoing::Kind::Pong: {
        const websocket::ping_data payload(message.payload.data(), message.payload.size());
        if (message.kind == Outgoing::Kind::Ping) {
          m_ws.async_ping(payload, std::move(written));
        } else {
          m_ws.async_pong(payload, std::move(written));
        }
        break;
      }
      case Outgoing::Kind::Close: {
        websocket::close_reason reason(static_cast<websocket::close_code>(message.close.code));
        reason.reason = message.close.reason;
        m_ws.async_close(reason, std::move(written));
        break;
      }
    }
  }

  asio::strand<asio::any_io_executor> m_strand;
  WebSocketOptions m_options;
  Ws m_ws;
  OnFrame m_on_frame;
  asio::steady_timer m_open_timer;
  std::function<void()> m_resolver_cancel = [] {};
  std::deque<std::pair<Outgoing, Sent>> m_outbox;
  std::optional<std::pair<Outgoing, Sent>> m_in_flight;
  std::size_t m_queued_bytes = 0;  // the payloads of the outbox and of the message in flight
  Phase m_phase = Phase::Opening;
};

// A socket whose address could not be used: it answers like a closed one.
class Refused : public WebSocket {
 public:
  explicit Refused(asio::any_io_executor ex) : m_ex(std::move(ex)) {}
  void send(Outgoing, Sent done) override { done(std::unexpected(std::string("WebSocket connection not open"))); }
  void shut(CloseInfo) override {}
  asio::any_io_executor executor() const override { return m_ex; }
  bool peer_finished() override { return true; }

 private:
  asio::any_io_executor m_ex;
};

}  // namespace

void WebSocket::send_text(std::string text, Sent done) {
  Outgoing message;
  message.payload = std::move(text);
  send(std::move(message), std::move(done));
}

std::shared_ptr<WebSocket> WebSocket::connect(asio::any_io_executor executor, std::string url, WebSocketOptions options,
                                              OnFrame on_frame, Opened opened) {
  auto target = parse_target(url, "WebSocket", "ws", "wss");
  if (!target) {
    opened(std::unexpected(target.error()));
    return std::make_shared<Refused>(executor);
  }
  // A strand given is used as it is: its owner's handlers and the socket's
  // callbacks then take turns without a hop between two strands.
  auto* given = executor.target<asio::strand<asio::any_io_executor>>();
  auto strand = given ? *given : asio::make_strand(executor);
  auto start = [&](auto session) -> std::shared_ptr<WebSocket> {
    using S = typename decltype(session)::element_type;
    asio::co_spawn(strand, S::run(session, std::move(*target), std::move(opened)), spawn_logged("[WebSocket] Session"));
    return session;
  };
  if (target->tls) {
    auto made = make_client_context(options.tls);
    if (!made) {
      opened(std::unexpected(made.error()));
      return std::make_shared<Refused>(executor);
    }
    auto context = std::move(*made);
    // The stream keeps a reference to the context: the session owns both.
    struct TlsSession : Session<TlsStream> {
      TlsSession(asio::strand<asio::any_io_executor> s, WebSocketOptions o, OnFrame f, std::shared_ptr<ssl::context> c)
          : Session<TlsStream>(s, std::move(o), std::move(f), *c), context(std::move(c)) {}
      std::shared_ptr<ssl::context> context;
    };
    auto session = std::make_shared<TlsSession>(strand, std::move(options), std::move(on_frame), context);
    return start(std::static_pointer_cast<Session<TlsStream>>(session));
  }
  return start(std::make_shared<Session<PlainStream>>(strand, std::move(options), std::move(on_frame)));
}

asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> WebSocket::open(asio::any_io_executor executor,
                                                                                        std::string url,
                                                                                        WebSocketOptions options,
                                                                                        OnFrame on_frame) {
  std::shared_ptr<WebSocket> socket;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::expected<void, std::string>)>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        socket = connect(executor, std::move(url), std::move(options), std::move(on_frame),
                         [shared](std::expected<void, std::string> r) mutable {
                           auto ex = asio::get_associated_executor(*shared);
                           asio::post(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
                         });
      },
      asio::use_awaitable);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return socket;
}

}  // namespace lumisk::net
