// WebSocket client sockets (ws and wss) for the page, on the async runtime.
// Each socket delivers every incoming frame, in order, as a message
// {type, data} with type "Text", "Binary", "Ping", "Pong" or "Close"; a
// transport that fails without a close frame ends with {type: "Close",
// data: null}. A message of bytes (Binary, Ping, Pong) comes in the page
// channel's form for raw bytes: "b", {"type": …} as JSON, U+0001, and the
// bytes in base64, which the page turns into its data as a Uint8Array; a
// large one comes after parts of its bytes, each "p", the byte count of the
// whole, U+0001 and the part in base64. The parts are made and handed one at
// a time, each once the page has taken the one before; what follows a frame
// waits its turn, so the page gets every socket's frames in their order.
//
// A socket never holds more than `kMaxBacklogBytes` of messages that the page
// has not yet taken, handed or waiting: a peer that outruns the page gets a
// close with 1008 (policy violation), and the page, at once, a last message
// {type: "Close", data: {code: 1008, reason: kBacklogReason}}; what waited
// behind it is dropped.
//
// Threads: every method may be called from any thread; callbacks run on the
// runtime's workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "json/json.h"
#include "runtime/runtime.h"

namespace lumisk::framework {

class WebSocketClients {
 public:
  // Hands one message, as its JSON text, to the page; the page calls `taken`
  // (once, from any thread) when it has it.
  using Deliver = std::function<void(std::string message_json, std::function<void()> taken)>;
  using Done = std::function<void(std::expected<Json, std::string>)>;

  static constexpr std::size_t kDefaultMaxBacklogBytes = std::size_t{32} << 20;
  static constexpr const char* kBacklogReason = "the page could not keep up with the messages of the peer";

  explicit WebSocketClients(Runtime& runtime, std::size_t max_backlog_bytes = kDefaultMaxBacklogBytes);
  ~WebSocketClients();
  WebSocketClients(const WebSocketClients&) = delete;
  WebSocketClients& operator=(const WebSocketClients&) = delete;

  // Connects and answers `done` with the socket id (a number) or the failure text.
  void connect(std::string url, Deliver deliver, Done done);
  // Sends one message in the {type, data} form; answers null or the failure text.
  void send(std::uint64_t id, Json message, Done done);
  // Closes every socket with "going away" (one still connecting is abandoned
  // and its connect fails); their ids are unknown from now on. Ids are never
  // reused.
  void close_all();

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lumisk::framework
