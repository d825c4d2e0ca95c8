#include "support/fake_obs.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <list>
#include <map>

#include "obs/client/obs_websocket.h"

namespace lumisk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using tcp_cork = asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

FakeObs::Answer fake_obs_version_answer(const FakeObs::Options& options) {
  FakeObs::Answer answer;
  answer.data = Json{{"obsVersion", options.obs_version},
                     {"obsWebSocketVersion", options.websocket_version},
                     {"rpcVersion", 1},
                     {"availableRequests", Json::array({"GetVersion", "GetSceneList", "SetCurrentProgramScene"})},
                     {"supportedImageFormats", Json::array({"png"})},
                     {"platform", "debian"},
                     {"platformDescription", "Debian GNU/Linux 12"}};
  return answer;
}

namespace {

// WebSocket opcodes (RFC 6455, 5.2).
constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xA;
// Far above any message of the protocol; a client beyond it is cut off.
constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{16} << 20;

std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  }
  out += payload;
  return out;
}

bool is_close_frame(std::string_view frame) {
  return !frame.empty() && (static_cast<std::uint8_t>(frame[0]) & 0x0F) == kClose;
}

// One socket write; the socket is closed once the write that ends the
// connection is done, or its sending side shut right behind the bytes.
struct Write {
  std::string bytes;
  bool last = false;
  bool fin = false;
};

}  // namespace

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::deque<Write> outbox;
  bool writing = false;
  bool identified = false;
  // A close frame went into the outbox: nothing but the close handshake follows.
  bool close_sent = false;
};

struct FakeObs::Impl : std::enable_shared_from_this<FakeObs::Impl> {
  explicit Impl(Options o) : options(std::move(o)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {}

  Options options;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Json> journal;
  std::size_t identified = 0;
  std::size_t closed = 0;
  Script script;
  RawScript raw_script;
  std::string reverse_type;
  std::size_t reverse_count = 0;
  std::vector<Json> held;  // the requests held back, in arrival order

  // Only on the io thread.
  std::list<std::shared_ptr<Connection>> connections;

  void note(std::function<void()> change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  void send(const std::shared_ptr<Connection>& c, const Json& message) {
    send(c, Frames{{FakeObs::text_frame(message)}, true});
  }

  void send(const std::shared_ptr<Connection>& c, const Frames& frames) {
    if (c->close_sent) return;
    const bool closes = frames.fin || std::ranges::any_of(frames.wire, is_close_frame);
    if (frames.one_write) {
      std::string all;
      for (const auto& f : frames.wire) all += f;
      queue(c, Write{std::move(all), false, frames.fin});
    } else {
      for (std::size_t i = 0; i < frames.wire.size(); ++i) {
        queue(c, Write{frames.wire[i], false, frames.fin && i + 1 == frames.wire.size()});
      }
    }
    if (closes) c->close_sent = true;
  }

  void queue(const std::shared_ptr<Connection>& c, Write write) {
    c->outbox.push_back(std::move(write));
    if (c->writing) return;
    c->writing = true;
    asio::co_spawn(io, write_loop(c), asio::detached);
  }

  static void close_socket(Connection& c) {
    boost::system::error_code ignored;
    c.socket.close(ignored);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> c) {
    while (!c->outbox.empty() && c->socket.is_open()) {
      Write write = std::move(c->outbox.front());
      c->outbox.pop_front();
      boost::system::error_code ignored;
      // Corked, the bytes wait in the socket until the shutdown, which sends
      // them with the FIN in one segment.
      if (write.fin) c->socket.set_option(tcp_cork(true), ignored);
      auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(write.bytes), as_tuple_awaitable);
      (void)n;
      if (write.fin) {
        c->socket.shutdown(tcp::socket::shutdown_send, ignored);
        c->socket.set_option(tcp_cork(false), ignored);
      }
      if (ec || write.last) {
        close_socket(*c);
        break;
      }
    }
    c->outbox.clear();
    c->writing = false;
  }

  // The next message of the client, or none once the connection is over.
  // Control frames are answered on the way; a close is answered with a
  // close, after which the write loop closes the socket.
  static asio::awaitable<std::optional<std::string>> read_message(std::shared_ptr<Impl> self,
                                                                  std::shared_ptr<Connection> c) {
    std::string message;
    bool in_message = false;
    auto read = [&](void* data, std::size_t size) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_read(c->socket, asio::buffer(data, size), as_tuple_awaitable);
      (void)n;
      co_return !ec;
    };
    auto end = [&]() -> std::optional<std::string> {
      close_socket(*c);
      return std::nullopt;
    };
    for (;;) {
      std::uint8_t head[2];
      if (!co_await read(head, 2)) co_return end();
      const bool fin = (head[0] & 0x80) != 0;
      const std::uint8_t opcode = head[0] & 0x0F;
      // A client masks every frame it sends (RFC 6455, 5.3).
      if ((head[1] & 0x80) == 0) co_return end();
      std::uint64_t size = head[1] & 0x7F;
      if (size >= 126) {
        std::uint8_t extended[8];
        const std::size_t width = size == 126 ? 2 : 8;
        if (!co_await read(extended, width)) co_return end();
        size = 0;
        for (std::size_t i = 0; i < width; ++i) size = (size << 8) | extended[i];
      }
      if (size > kMaxMessageBytes || message.size() + size > kMaxMessageBytes) co_return end();
      std::uint8_t mask[4];
      if (!co_await read(mask, 4)) co_return end();
      std::string payload(size, '\0');
      if (size > 0 && !co_await read(payload.data(), size)) co_return end();
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

      switch (opcode) {
        case kClose:
          if (c->close_sent) co_return end();  // the answer to our close
          c->close_sent = true;
          // The same code back, as the close handshake asks (RFC 6455, 5.5.1).
          self->queue(c, Write{server_frame(kClose, std::string_view(payload).substr(0, 2)), true});
          co_return std::nullopt;
        case kPing:
          if (!c->close_sent) self->queue(c, Write{server_frame(kPong, payload)});
          continue;
        case kPong:
          continue;
        case kText:
        case kBinary:
          if (in_message) co_return end();
          in_message = true;
          message = std::move(payload);
          break;
        case kContinuation:
          if (!in_message) co_return end();
          message += payload;
          break;
        default:
          co_return end();
      }
      if (fin) co_return message;
    }
  }

  std::optional<Answer> answer_of(const std::string& type, const Json& data) {
    Script current;
    {
      std::lock_guard lock(mutex);
      current = script;
    }
    if (current) return current(type, data);
    if (type == "GetVersion") return fake_obs_version_answer(options);
    if (type == "GetSceneItemSource") {
      Answer a;
      a.data = Json{{"sourceName", "Camera"}, {"sourceUuid", "b1a8d2b0-0000-4000-8000-000000000001"}};
      return a;
    }
    return Answer{};
  }

  void on_request(const std::shared_ptr<Connection>& c, const Json& d) {
    const std::string type = d.value("requestType", "");
    bool release = false;
    std::vector<Json> to_answer;
    RawScript raw;
    {
      std::lock_guard lock(mutex);
      raw = raw_script;
    }
    if (raw) {
      if (auto frames = raw(d)) {
        send(c, *frames);
        return;
      }
    }
    {
      std::lock_guard lock(mutex);
      if (!reverse_type.empty() && type == reverse_type) {
        held.push_back(d);
        if (held.size() >= reverse_count) {
          to_answer.assign(held.rbegin(), held.rend());
          held.clear();
          reverse_type.clear();
          release = true;
        } else {
          return;
        }
      }
    }
    if (release) {
      for (const auto& r : to_answer) {
        if (auto answer = answer_of(r.value("requestType", ""), r.value("requestData", Json::object()))) {
          send(c, FakeObs::response(r, *answer));
        }
      }
      return;
    }
    if (auto answer = answer_of(type, d.value("requestData", Json::object()))) send(c, FakeObs::response(d, *answer));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto self = shared_from_this();
    // Beast answers the opening handshake; the frames after it are the fake's own.
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json"); }));
    auto [accept_ec] = co_await ws.async_accept(as_tuple_awaitable);
    if (accept_ec) {
      note([&] { ++closed; });
      co_return;
    }
    auto c = std::make_shared<Connection>(std::move(ws.next_layer()));
    // Each write goes out as its own segment, so that writes made apart reach
    // the client apart.
    boost::system::error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    connections.push_back(c);
    if (options.hello_frames) {
      send(c, *options.hello_frames);
    } else if (options.send_hello) {
      send(c, FakeObs::hello(options));
    }
    for (;;) {
      auto text = co_await read_message(self, c);
      if (!text) break;
      Json m = Json::parse(*text, nullptr, false);
      note([&] { journal.push_back(m); });
      if (m.is_discarded() || !m.is_object() || c->close_sent) continue;
      const int op = m.value("op", -1);
      const Json d = m.value("d", Json::object());
      if (op == 1) {
        if (options.password) {
          const auto expected = obs::obs_authentication(*options.password, options.salt, options.challenge);
          if (d.value("authentication", "") != expected) {
            // The read ends with the client's answer to this close.
            send(c, Frames{{FakeObs::close_frame(4009, "Authentication failed.")}, true});
            continue;
          }
        }
        c->identified = true;
        note([&] { ++identified; });
        if (options.identified_frames) {
          send(c, *options.identified_frames);
        } else {
          send(c, FakeObs::identified());
        }
      } else if (op == 6 && c->identified) {
        on_request(c, d);
      }
    }
    connections.remove(c);
    note([&] { ++closed; });
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  template <class P>
  bool wait(std::chrono::milliseconds timeout, P predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
};

FakeObs::FakeObs() : FakeObs(Options{}) {}

FakeObs::FakeObs(Options options) : m_impl(std::make_shared<Impl>(std::move(options))) {
  m_port = m_impl->acceptor.local_endpoint().port();
  asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
  m_impl->thread = std::thread([impl = m_impl] { impl->io.run(); });
}

FakeObs::~FakeObs() {
  asio::post(m_impl->io, [impl = m_impl] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& c : impl->connections) Impl::close_socket(*c);
  });
  // Sessions end once their sockets are closed; then the io_context runs dry
  // and every coroutine has let go of the server.
  m_impl->thread.join();
}

void FakeObs::script(Script script) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->script = std::move(script);
}

void FakeObs::raw_script(RawScript script) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->raw_script = std::move(script);
}

void FakeObs::answer_in_reverse(std::string type, std::size_t count) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->reverse_type = std::move(type);
  m_impl->reverse_count = count;
}

void FakeObs::push_event(const std::string& type, const Json& data) {
  asio::post(m_impl->io, [impl = m_impl, message = FakeObs::event(type, data)] {
    for (auto& c : impl->connections) {
      if (c->identified) impl->send(c, message);
    }
  });
}

void FakeObs::close_all() {
  asio::post(m_impl->io, [impl = m_impl] {
    for (auto& c : impl->connections) impl->send(c, Frames{{FakeObs::close_frame(1001, "")}, true});
  });
}

Json FakeObs::message(int op, Json d) { return Json{{"op", op}, {"d", std::move(d)}}; }

Json FakeObs::hello(const Options& options) {
  Json d = Json{
      {"obsStudioVersion", options.obs_version}, {"obsWebSocketVersion", options.websocket_version}, {"rpcVersion", 1}};
  if (options.password) d["authentication"] = Json{{"challenge", options.challenge}, {"salt", options.salt}};
  return message(0, std::move(d));
}

Json FakeObs::identified() { return message(2, Json{{"negotiatedRpcVersion", 1}}); }

Json FakeObs::event(const std::string& type, const Json& data) {
  return message(5, Json{{"eventType", type}, {"eventIntent", 4}, {"eventData", data}});
}

Json FakeObs::response(const Json& request, const Answer& answer) {
  Json status = Json{{"result", answer.success}, {"code", answer.code}};
  if (!answer.comment.empty()) status["comment"] = answer.comment;
  Json d = Json{{"requestType", request.value("requestType", "")},
                {"requestId", request.contains("requestId") ? request["requestId"] : Json("")},
                {"requestStatus", std::move(status)}};
  if (answer.success && !answer.data.empty()) d["responseData"] = answer.data;
  return message(7, std::move(d));
}

std::string FakeObs::text_frame(const Json& message) { return server_frame(kText, json::dump(message)); }

std::string FakeObs::close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  return server_frame(kClose, payload);
}

std::vector<Json> FakeObs::journal() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->journal;
}

std::vector<Json> FakeObs::wait_for_op(int op, std::size_t count, std::chrono::milliseconds timeout) const {
  auto matching = [&] {
    std::vector<Json> out;
    for (const auto& m : m_impl->journal) {
      if (m.is_object() && m.value("op", -1) == op) out.push_back(m);
    }
    return out;
  };
  m_impl->wait(timeout, [&] { return matching().size() >= count; });
  std::lock_guard lock(m_impl->mutex);
  return matching();
}

std::vector<Json> FakeObs::requests() const {
  std::vector<Json> out;
  for (const auto& m : journal()) {
    if (!m.is_object() || m.value("op", -1) != 6 || !m.contains("d") || !m["d"].is_object()) continue;
    const Json& d = m["d"];
    out.push_back(Json{{"type", d.value("requestType", "")}, {"data", d.value("requestData", Json(nullptr))}});
  }
  return out;
}

std::vector<Json> FakeObs::wait_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  wait_for_op(6, count, timeout);
  return requests();
}

std::size_t FakeObs::identified_clients() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->identified;
}

bool FakeObs::wait_identified(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->wait(timeout, [&] { return m_impl->identified >= count; });
}

std::size_t FakeObs::closed_connections() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->closed;
}

bool FakeObs::wait_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  return m_impl->wait(timeout, [&] { return m_impl->closed >= count; });
}

std::vector<std::string> request_lines(const FakeObs& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) {
    const std::string type = r["type"];
    if (type == "GetVersion") continue;
    out.push_back(r["data"].is_null() ? type : fmt::format("{} {}", type, r["data"].dump()));
  }
  return out;
}

FakeObs::Answer obs_refusal(int code, std::string comment) {
  FakeObs::Answer answer;
  answer.success = false;
  answer.code = code;
  answer.comment = std::move(comment);
  return answer;
}

FakeObsStudio::FakeObsStudio() = default;
FakeObsStudio::FakeObsStudio(State state) : m_state(std::move(state)) {}

FakeObsStudio::State FakeObsStudio::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

void FakeObsStudio::change(const std::function<void(State&)>& edit) {
  std::lock_guard lock(m_mutex);
  edit(m_state);
}

FakeObs::Script FakeObsStudio::script() {
  return [this](const std::string& type, const Json& data) { return answer(type, data); };
}

namespace {

constexpr int kOutputRunning = 500;
constexpr int kOutputNotRunning = 501;
constexpr int kOutputPaused = 502;
constexpr int kOutputNotPaused = 503;
constexpr int kResourceNotFound = 600;
constexpr int kMissingRequestField = 300;

FakeObs::Answer with(Json data) {
  FakeObs::Answer answer;
  answer.data = std::move(data);
  return answer;
}

// Starting what runs and stopping what does not are refused, as OBS does.
FakeObs::Answer switch_output(bool& running, bool wanted) {
  if (running == wanted) {
    return obs_refusal(wanted ? kOutputRunning : kOutputNotRunning,
                       wanted ? "The output is already running." : "The output is not running.");
  }
  running = wanted;
  return {};
}

}  // namespace

std::optional<FakeObs::Answer> FakeObsStudio::answer(const std::string& type, const Json& data) {
  std::lock_guard lock(m_mutex);
  auto& s = m_state;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto missing = [](const char* key) {
    return obs_refusal(kMissingRequestField, fmt::format("Your request is missing the `{}` field.", key));
  };
  auto find_input = [&](const std::string& name) { return std::ranges::find(s.inputs, name, &Input::name); };
  auto find_item = [&](const std::string& scene, auto matches) {
    return std::ranges::find_if(s.items, [&](const Item& i) { return i.scene == scene && matches(i); });
  };

  if (type == "GetVersion") return fake_obs_version_answer(FakeObs::Options{});
  if (type == "GetSceneList") {
    Json scenes = Json::array();
    // OBS lists the scenes from the bottom of its list up, with their index.
    for (std::size_t i = 0; i < s.scenes.size(); ++i) {
      scenes.push_back(Json{{"sceneIndex", i},
                            {"sceneName", s.scenes[i]},
                            {"sceneUuid", fmt::format("5c6a1b1e-0000-4000-8000-{:012}", i)}});
    }
    Json out = Json::object();
    if (s.program_scene) out["currentProgramSceneName"] = *s.program_scene;
    if (s.program_scene) out["currentPreviewSceneName"] = *s.program_scene;
    out["scenes"] = std::move(scenes);
    return with(std::move(out));
  }
  if (type == "GetCurrentProgramScene") {
    if (!s.program_scene) return obs_refusal(kResourceNotFound, "There is no current program scene.");
    return with(Json{{"currentProgramSceneName", *s.program_scene}});
  }
  if (type == "SetCurrentProgramScene") {
    auto scene = text("sceneName");
    if (!scene) return missing("sceneName");
    if (std::ranges::find(s.scenes, *scene) == s.scenes.end()) {
      return obs_refusal(kResourceNotFound, fmt::format("No source was found by the name of `{}`.", *scene));
    }
    s.program_scene = *scene;
    return FakeObs::Answer{};
  }
  if (type == "GetInputList") {
    auto kind = text("inputKind");
    Json inputs = Json::array();
    for (const auto& input : s.inputs) {
      if (kind && input.unversioned_kind != *kind && input.kind != *kind) continue;
      inputs.push_back(Json{{"inputKind", input.kind},
                            {"inputName", input.name},
                            {"inputUuid", input.uuid},
                            {"unversionedInputKind", input.unversioned_kind}});
    }
    return with(Json{{"inputs", std::move(inputs)}});
  }
  if (type == "GetInputMute" || type == "SetInputMute") {
    auto name = text("inputName");
    if (!name) return missing("inputName");
    auto it = find_input(*name);
    if (it == s.inputs.end()) {
      return obs_refusal(kResourceNotFound, fmt::format("No source was found by the name of `{}`.", *name));
    }
    if (type == "GetInputMute") return with(Json{{"inputMuted", it->muted}});
    auto muted = data.find("inputMuted");
    if (muted == data.end() || !muted->is_boolean()) return missing("inputMuted");
    it->muted = muted->get<bool>();
    return FakeObs::Answer{};
  }
  if (type == "GetSceneItemId") {
    auto scene = text("sceneName");
    auto source = text("sourceName");
    if (!scene) return missing("sceneName");
    if (!source) return missing("sourceName");
    if (std::ranges::find(s.scenes, *scene) == s.scenes.end()) {
      return obs_refusal(kResourceNotFound, fmt::format("No source was found by the name of `{}`.", *scene));
    }
    auto it = find_item(*scene, [&](const Item& i) { return i.source == *source; });
    if (it == s.items.end()) {
      return obs_refusal(kResourceNotFound, "No scene items were found in the specified scene by that name or offset.");
    }
    return with(Json{{"sceneItemId", it->id}});
  }
  if (type == "GetSceneItemEnabled" || type == "SetSceneItemEnabled") {
    auto scene = text("sceneName");
    if (!scene) return missing("sceneName");
    auto id = data.find("sceneItemId");
    if (id == data.end() || !id->is_number_integer()) return missing("sceneItemId");
    auto it = find_item(*scene, [&](const Item& i) { return i.id == id->get<std::int64_t>(); });
    if (it == s.items.end()) return obs_refusal(kResourceNotFound, "No scene item was found with that id.");
    if (type == "GetSceneItemEnabled") return with(Json{{"sceneItemEnabled", it->enabled}});
    auto enabled = data.find("sceneItemEnabled");
    if (enabled == data.end() || !enabled->is_boolean()) return missing("sceneItemEnabled");
    it->enabled = enabled->get<bool>();
    return FakeObs::Answer{};
  }
  if (type == "StartStream") return switch_output(s.streaming, true);
  if (type == "StopStream") return switch_output(s.streaming, false);
  if (type == "StartRecord") return switch_output(s.recording, true);
  if (type == "StopRecord") {
    auto answer = switch_output(s.recording, false);
    if (answer.success) answer.data = Json{{"outputPath", "/home/streamer/Videos/2025-01-02 03-04-05.mkv"}};
    s.record_paused = false;
    return answer;
  }
  if (type == "ToggleRecord") {
    s.recording = !s.recording;
    return with(Json{{"outputActive", s.recording}});
  }
  if (type == "PauseRecord" || type == "ResumeRecord" || type == "ToggleRecordPause") {
    if (!s.recording) return obs_refusal(kOutputNotRunning, "The output is not running.");
    const bool pause = type == "ToggleRecordPause" ? !s.record_paused : type == "PauseRecord";
    if (pause == s.record_paused) {
      return obs_refusal(pause ? kOutputPaused : kOutputNotPaused,
                         pause ? "The output is already paused." : "The output is not paused.");
    }
    s.record_paused = pause;
    return type == "ToggleRecordPause" ? with(Json{{"outputPaused", pause}}) : FakeObs::Answer{};
  }
  if (type == "StartVirtualCam") return switch_output(s.virtual_cam, true);
  if (type == "StopVirtualCam") return switch_output(s.virtual_cam, false);
  if (type == "ToggleVirtualCam") {
    s.virtual_cam = !s.virtual_cam;
    return with(Json{{"outputActive", s.virtual_cam}});
  }
  if (type == "GetVirtualCamStatus") return with(Json{{"outputActive", s.virtual_cam}});
  if (type == "SaveSourceScreenshot") {
    auto source = text("sourceName");
    auto path = text("imageFilePath");
    if (!source) return missing("sourceName");
    if (!path) return missing("imageFilePath");
    const bool known = std::ranges::find(s.scenes, *source) != s.scenes.end() || find_input(*source) != s.inputs.end();
    if (!known) return obs_refusal(kResourceNotFound, fmt::format("No source was found by the name of `{}`.", *source));
    s.screenshots.push_back(*path);
    return FakeObs::Answer{};
  }
  return obs_refusal(204, "Your request type is not valid.");
}

}  // namespace lumisk::test
