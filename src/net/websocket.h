// The one headless WebSocket client (ws and wss) of the back end, on Beast
// and OpenSSL. Every user — the page's WebSocket facility, the OBS
// connection, EventSub — opens its sockets here, so TLS (system trust store,
// SNI, host-name check), time limits and size limits are decided once.
//
// A socket delivers every incoming frame, in order, to its frame callback;
// the last frame is always a Close (with the peer's code and reason, or
// without them when the transport ended without a close frame).
//
// Threads: every method may be called from any thread. Callbacks run on the
// socket's strand (`executor()`), one at a time, in order. When the executor
// given to connect() is a strand, the socket uses that strand itself; a
// send() made on it is queued at once, so its `done` may run before send()
// returns.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/tls.h"

namespace lumisk::net {

namespace asio = boost::asio;

struct CloseInfo {
  std::uint16_t code = 1000;
  std::string reason;
};

struct Frame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;             // the text, the bytes or the control payload; for a Close
                                   // without close frame, the transport's failure (empty at its plain end)
  std::optional<CloseInfo> close;  // a Close frame of the peer; none when the transport just ended
};

// A message to send, checked by the caller before it is queued.
struct Outgoing {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;
  CloseInfo close;  // for Kind::Close
};

struct WebSocketOptions {
  static constexpr std::chrono::milliseconds kDefaultOpenTimeout{30000};
  static constexpr std::size_t kDefaultMaxMessageBytes = std::size_t{64} << 20;

  // Name resolution, TCP connect, TLS and the WebSocket handshake together.
  std::chrono::milliseconds open_timeout = kDefaultOpenTimeout;
  // The closing handshake, whichever side begins it, up to the end of the
  // transport: a peer that never answers, or a close that stalls, ends the
  // socket after this.
  static constexpr std::chrono::milliseconds kDefaultCloseTimeout{5000};
  std::chrono::milliseconds close_timeout = kDefaultCloseTimeout;
  TlsOptions tls;
  // Offered in Sec-WebSocket-Protocol when not empty.
  std::string subprotocol;
  std::size_t max_message_bytes = kDefaultMaxMessageBytes;
  static constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t{32} << 20;
  // What may wait to be written to a peer that reads slowly or not at all: a
  // message that would queue more fails at once with kNotReading (the first
  // one always goes, however large; a close always goes).
  std::size_t max_queued_bytes = kDefaultMaxQueuedBytes;
};

class WebSocket {
 public:
  using OnFrame = std::function<void(Frame)>;
  using Opened = std::function<void(std::expected<void, std::string>)>;
  using Sent = std::function<void(std::expected<void, std::string>)>;

  // Starts opening `url` (ws:// or wss://) on a strand of `executor`. The
  // handle is returned at once so that an opening socket can be abandoned
  // with shut(); `opened` is called once, with the failure text or success,
  // before the first frame.
  static std::shared_ptr<WebSocket> connect(asio::any_io_executor executor, std::string url, WebSocketOptions options,
                                            OnFrame on_frame, Opened opened);

  // connect() as a coroutine: the open socket, or the failure text.
  static asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> open(asio::any_io_executor executor,
                                                                                      std::string url,
                                                                                      WebSocketOptions options,
                                                                                      OnFrame on_frame);

  virtual ~WebSocket() = default;

  // Queues one message; `done` answers once it is written or has failed.
  virtual void send(Outgoing message, Sent done) = 0;
  void send_text(std::string text, Sent done);
  // Ends the socket: an open one sends a close frame with `reason` (and ends
  // once the peer answers or the transport fails), an opening one is
  // abandoned and its open fails.
  virtual void shut(CloseInfo reason) = 0;
  // The strand on which the callbacks run.
  virtual asio::any_io_executor executor() const = 0;
  // On the strand: whether the peer has ended its side of the transport
  // already (its FIN has arrived), so that nothing follows what has been
  // received and the Close that ends the frames is on its way.
  virtual bool peer_finished() = 0;
};

// The failure text of a send refused because too much already waits for the peer.
inline constexpr const char* kNotReading =
    "the peer is not reading: the message would queue more than the WebSocket connection may hold unsent";

// The failure text of an open that shut() abandoned.
inline constexpr const char* kOpenAbandoned = "the WebSocket connection was abandoned while it opened";

}  // namespace lumisk::net
