// A scripted obs-websocket 5 server on 127.0.0.1 for tests: Hello (with or
// without an authentication challenge), Identify checked against the
// password, Identified, requests answered by a script, events pushed on
// demand. Every message a client sends is kept in a journal.
//
// Threads: the server runs on its own thread; every method may be called
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace lumisk::test {

class FakeObs {
 public:
  struct Options {
    // With a password OBS asks for authentication with this salt and challenge.
    std::optional<std::string> password;
    std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
    std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
    bool send_hello = true;
    std::string obs_version = "30.2.3";
    std::string websocket_version = "5.5.2";
  };

  // The answer to one request: responseData on success, or a failure.
  struct Answer {
    bool success = true;
    Json data = Json::object();
    int code = 100;
    std::string comment;
  };
  // Returns the answer of a request, or none to leave it unanswered.
  using Script = std::function<std::optional<Answer>(const std::string& type, const Json& data)>;

  FakeObs();
  explicit FakeObs(Options options);
  ~FakeObs();
  FakeObs(const FakeObs&) = delete;
  FakeObs& operator=(const FakeObs&) = delete;

  std::uint16_t port() const { return m_port; }

  // Replaces the request script (by default GetVersion and GetSceneItemSource
  // are answered, every other request succeeds without data).
  void script(Script script);
  // Holds back the answers of requests of `type` until `count` of them came,
  // then answers them in reverse order of arrival.
  void answer_in_reverse(std::string type, std::size_t count);

  // Sends an event (op 5) to every identified client.
  void push_event(const std::string& type, const Json& data);
  // Closes every connection with a close frame (code 1001).
  void close_all();

  // Every message received, in order, from all clients.
  std::vector<Json> journal() const;
  // Waits until `count` messages with this op code were received.
  std::vector<Json> wait_for_op(int op, std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::size_t identified_clients() const;
  bool wait_identified(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Connections that ended.
  std::size_t closed_connections() const;
  bool wait_closed(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
  std::uint16_t m_port = 0;
};

// Default answers of the fake: GetVersion with the fake's versions.
FakeObs::Answer fake_obs_version_answer(const FakeObs::Options& options);

}  // namespace lumisk::test
