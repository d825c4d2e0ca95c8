// A scripted obs-websocket 5 server on 127.0.0.1 for tests: Hello (with or
// without an authentication challenge), Identify checked against the
// password, Identified, requests answered by a script, events pushed on
// demand. Every message a client sends is kept in a journal.
//
// Past the opening handshake the fake frames every byte itself, so that a
// test can also have it write frames that OBS's own server never sends in
// that order: composed frames, all in one socket write or one write each.
// One read and one write at most are under way on a socket at any time.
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
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"

namespace lumisk::test {

class FakeObs {
 public:
  // Frames as they go on the wire (text_frame, close_frame).
  struct Frames {
    std::vector<std::string> wire;
    // All of them in one socket write, so that they reach the client
    // together; else one write each.
    bool one_write = true;
    // Then the sending side is shut (a FIN, no close frame). In one write
    // the FIN rides in the same TCP segment as the last frame.
    bool fin = false;
  };

  struct Options {
    // With a password OBS asks for authentication with this salt and challenge.
    std::optional<std::string> password;
    std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
    std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
    bool send_hello = true;
    std::string obs_version = "30.2.3";
    std::string websocket_version = "5.5.2";
    // Written in place of the Hello.
    std::optional<Frames> hello_frames;
    // Written in place of the Identified, once an Identify is accepted.
    std::optional<Frames> identified_frames;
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
  // The frames to write for a request (the "d" of its op 6), or none to
  // leave the request to the script.
  using RawScript = std::function<std::optional<Frames>(const Json& request)>;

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
  // Consulted before the script for every request.
  void raw_script(RawScript script);

  // Sends an event (op 5) to every identified client.
  void push_event(const std::string& type, const Json& data);
  // Closes every connection with a close frame (code 1001).
  void close_all();

  // The requests received (op 6), in order: {"type", "data"} with the data
  // as sent (null when the request carried none).
  std::vector<Json> requests() const;
  // Waits until `count` requests came; all of them.
  std::vector<Json> wait_requests(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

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

  // The messages the fake sends, for composing frames.
  static Json message(int op, Json d);
  static Json hello(const Options& options);
  static Json identified();
  static Json event(const std::string& type, const Json& data);
  // The answer to `request` (the "d" of its op 6), with its requestId.
  static Json response(const Json& request, const Answer& answer);
  // A server's frame (final, unmasked) carrying `message` as text.
  static std::string text_frame(const Json& message);
  static std::string close_frame(std::uint16_t code, std::string_view reason);

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
  std::uint16_t m_port = 0;
};

// Default answers of the fake: GetVersion with the fake's versions.
FakeObs::Answer fake_obs_version_answer(const FakeObs::Options& options);

// A small OBS Studio behind the fake: scenes, inputs, scene items and the
// three outputs, changed by the requests the way OBS 5's server changes
// them, refusing what OBS refuses with its status codes (600 for a missing
// resource, 500/501 for an output already running or not running, 502/503
// for pausing). Every method may be called from any thread.
class FakeObsStudio {
 public:
  struct Input {
    std::string name;
    std::string uuid;
    std::string kind;
    std::string unversioned_kind;
    bool muted = false;
  };
  struct Item {
    std::string scene;
    std::string source;
    std::int64_t id = 1;
    bool enabled = true;
  };
  struct State {
    std::vector<std::string> scenes;
    std::optional<std::string> program_scene;
    std::vector<Input> inputs;
    std::vector<Item> items;
    bool streaming = false;
    bool recording = false;
    bool record_paused = false;
    bool virtual_cam = false;
    std::vector<std::string> screenshots;  // imageFilePath of every save
  };

  FakeObsStudio();
  explicit FakeObsStudio(State state);
  // The answer OBS would give; for FakeObs::script.
  std::optional<FakeObs::Answer> answer(const std::string& type, const Json& data);
  // This studio as the fake's whole script.
  FakeObs::Script script();
  State state() const;
  void change(const std::function<void(State&)>& edit);

 private:
  mutable std::mutex m_mutex;
  State m_state;
};

// The requests after the connect's GetVersion, as "Type {data}" (or "Type"
// for a request without data), for comparing whole exchanges at once.
std::vector<std::string> request_lines(const FakeObs& fake);

// A refusal as OBS sends it.
FakeObs::Answer obs_refusal(int code, std::string comment);

}  // namespace lumisk::test
