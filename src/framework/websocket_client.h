// WebSocket client sockets (ws and wss) for the page, on the async runtime.
// Each socket delivers every incoming frame, in order, as a message
// {type, data} with type "Text", "Binary", "Ping", "Pong" or "Close"; a
// transport that fails without a close frame ends with {type: "Close",
// data: null}.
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
  using Deliver = std::function<void(Json message)>;
  using Done = std::function<void(std::expected<Json, std::string>)>;

  explicit WebSocketClients(Runtime& runtime);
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
