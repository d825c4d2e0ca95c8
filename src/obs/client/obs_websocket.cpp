#include "obs/client/obs_websocket.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "json/parse.h"
#include "net/websocket.h"
#include "runtime/log.h"

namespace lumisk::obs {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// obs-websocket 5 opcodes (protocol "Message Types").
enum Op : int { Hello = 0, Identify = 1, Identified = 2, Event = 5, Request = 6, RequestResponse = 7 };

constexpr int kRpcVersion = 1;
constexpr std::uint16_t kAuthenticationFailed = 4009;  // WebSocketCloseCode::AuthenticationFailed
// Events kept for a reader that is slower than OBS; beyond this they are dropped.
constexpr std::size_t kMaxQueuedEvents = 65536;
// Answers that belong to no waiting request get a log line each, up to this
// many per connection, so that a misbehaving server cannot flood the log.
constexpr int kMaxStrayAnswerLines = 20;

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string sha256_base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64(digest, length);
}

std::string seconds(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? fmt::format("{} s", limit.count() / 1000) : fmt::format("{} ms", limit.count());
}

}  // namespace

std::string obs_authentication(const std::string& password, const std::string& salt, const std::string& challenge) {
  return sha256_base64(sha256_base64(password + salt) + challenge);
}

std::string ObsEvent::debug() const { return fmt::format("{} {}", type, json::dump(data)); }

// The connection's state, touched only on its strand.
class ObsConnectionCore : public std::enable_shared_from_this<ObsConnectionCore> {
 public:
  // The identification (protocol "Connection Steps") advances in the read
  // path, frame by frame: Identify goes out the moment Hello is read, and the
  // connection is identified the moment Identified is read. Whatever OBS
  // writes right behind either, in the same write or not, is then handled
  // after it, in arrival order.
  enum class State { Opening, AwaitingHello, Identifying, Identified, Ended };

  ObsConnectionCore(asio::any_io_executor executor, ObsLimits limits, std::optional<std::string> password)
      : strand(asio::make_strand(executor)),
        limits(limits),
        password(std::move(password)),
        ident_signal(strand),
        request_deadline(strand),
        event_signal(strand) {}

  asio::strand<asio::any_io_executor> strand;
  ObsLimits limits;
  std::shared_ptr<net::WebSocket> socket;
  State state = State::Opening;

  // Identification. The password serves the one Identify and is then forgotten.
  std::optional<std::string> password;
  // Wakes the identify coroutine at every change of `state`.
  asio::steady_timer ident_signal;
  bool early_event_logged = false;

  // Requests. A waiting request holds no timer of its own: one timer, set
  // for the oldest deadline, fails the requests whose time is up. The ids
  // count up, so the map is in deadline order. An answer belongs to the
  // request whose id is the very text sent: "02", " 2" or the number 2 do not
  // answer "2".
  using Answer = std::expected<Json, std::string>;
  struct Pending {
    std::string id;  // the requestId as sent
    std::string type;
    Clock::time_point deadline;
    std::move_only_function<void(Answer)> answer;
  };
  std::uint64_t next_request = 1;
  std::map<std::uint64_t, Pending> pending;
  // Answers read just before OBS ended its side, held until the end is known.
  std::vector<std::pair<Pending, Answer>> answered_at_end;
  asio::steady_timer request_deadline;
  bool deadline_set = false;
  int stray_answer_lines = 0;

  // Events
  std::deque<ObsEvent> events;
  asio::steady_timer event_signal;
  // Events are kept from the identification on, for the one stream.
  std::atomic<bool> stream_taken{false};
  bool dropping_logged = false;

  // Why the socket ended: written once, before `ended_flag` is set, so that
  // another thread that sees the flag may read it.
  std::string end_text;
  std::atomic<bool> ended_flag{false};

  bool is_ended() const { return state == State::Ended; }

  void set_state(State next) {
    state = next;
    ident_signal.cancel();
  }

  // Waits on `signal` until `ready` holds; false when `limit` passed first.
  static asio::awaitable<bool> wait_until(asio::steady_timer& signal, const std::function<bool()>& ready,
                                          std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
      if (Clock::now() >= deadline) co_return false;
      signal.expires_at(deadline);
      co_await signal.async_wait(as_tuple_awaitable);
    }
    co_return true;
  }

  void on_frame(net::Frame frame) {
    switch (frame.kind) {
      case net::Frame::Kind::Text:
        on_text(frame.payload);
        break;
      case net::Frame::Kind::Close: {
        std::string text;
        if (!frame.close) {
          text = "the connection to OBS ended";
        } else if (frame.close->code == kAuthenticationFailed) {
          text = fmt::format("authentication failed (OBS closed the connection with code {}: {})", frame.close->code,
                             frame.close->reason);
        } else {
          text = fmt::format("OBS closed the connection with code {}: {}", frame.close->code, frame.close->reason);
        }
        end(std::move(text));
        break;
      }
      default:
        break;  // binary frames are not part of the JSON protocol; pings are answered by the socket
    }
  }

  void on_text(const std::string& text) {
    auto message = json::parse(text);
    if (!message || !message->is_object() || !message->contains("op") || !(*message)["op"].is_number_integer()) {
      log_error("[OBS] Ignoring a message that is not obs-websocket JSON");
      return;
    }
    const auto op = (*message)["op"].get<std::int64_t>();
    Json d = Json::object();
    if (auto found = message->find("d"); found != message->end() && found->is_object()) d = std::move(*found);
    switch (op) {
      case Op::Hello:
        on_hello(d);
        break;
      case Op::Identified:
        on_identified();
        break;
      case Op::Event:
        on_event(std::move(d));
        break;
      case Op::RequestResponse:
        on_response(std::move(d));
        break;
      default:
        break;
    }
  }

  // Hello (op 0) is answered with Identify (op 1) before the next frame is read.
  void on_hello(const Json& hello) {
    if (state != State::AwaitingHello) return;  // a repeated Hello, or one after the end
    auto identify = identify_message(hello);
    password.reset();
    if (!identify) {
      end(std::move(identify.error()));
      return;
    }
    // A failed send ends the socket, and with it the identification.
    socket->send_text(json::dump(*identify), [](const std::expected<void, std::string>&) {});
    set_state(State::Identifying);
  }

  // Identify without eventSubscriptions: OBS then sends its default events.
  std::expected<Json, std::string> identify_message(const Json& hello) const {
    Json identify_data = Json::object();
    identify_data["rpcVersion"] = kRpcVersion;
    if (auto auth = hello.find("authentication"); auth != hello.end() && auth->is_object()) {
      if (!password) return std::unexpected(std::string("OBS requires authentication but no password was given"));
      const auto challenge = auth->value("challenge", Json());
      const auto salt = auth->value("salt", Json());
      if (!challenge.is_string() || !salt.is_string()) {
        return std::unexpected(std::string("OBS asked for authentication without a challenge and salt"));
      }
      identify_data["authentication"] =
          obs_authentication(*password, salt.get<std::string>(), challenge.get<std::string>());
    }
    Json message = Json::object();
    message["op"] = static_cast<int>(Op::Identify);
    message["d"] = std::move(identify_data);
    return message;
  }

  // Identified (op 2) confirms an Identify; OBS never sends one unasked.
  void on_identified() {
    switch (state) {
      case State::Opening:
      case State::AwaitingHello:
        end("OBS sent Identified before it was asked to identify");
        break;
      case State::Identifying:
        set_state(State::Identified);
        break;
      case State::Identified:
      case State::Ended:
        break;  // a repeated Identified changes nothing
    }
  }

  void on_event(Json d) {
    if (state != State::Identified) {
      // OBS sends events only to identified clients.
      if (!is_ended() && !early_event_logged) log_error("[OBS] Ignoring OBS events sent before the identification");
      early_event_logged = true;
      return;
    }
    if (events.size() >= kMaxQueuedEvents) {
      if (!dropping_logged) log_error("[OBS] Event reader is behind, dropping OBS events");
      dropping_logged = true;
      return;
    }
    dropping_logged = false;
    ObsEvent event;
    if (auto t = d.find("eventType"); t != d.end() && t->is_string()) event.type = t->get<std::string>();
    if (auto data = d.find("eventData"); data != d.end() && data->is_object()) event.data = std::move(*data);
    events.push_back(std::move(event));
    event_signal.cancel();
  }

  // The waiting request that `d` answers, or none.
  std::map<std::uint64_t, Pending>::iterator answered_request(const Json& d) {
    auto id_field = d.find("requestId");
    if (id_field == d.end() || !id_field->is_string()) return pending.end();
    const auto& id_text = id_field->get_ref<const std::string&>();
    std::uint64_t id = 0;
    const auto [rest, parse_error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (parse_error != std::errc() || rest != id_text.data() + id_text.size()) return pending.end();
    auto it = pending.find(id);
    if (it == pending.end() || it->second.id != id_text) return pending.end();
    return it;
  }

  // A repeated answer, one after its request's time-out, or an id never sent.
  void ignore_stray_answer(const Json& d) {
    if (stray_answer_lines > kMaxStrayAnswerLines) return;
    if (++stray_answer_lines > kMaxStrayAnswerLines) {
      log_error("[OBS] Ignoring further answers that match no waiting request without a line for each");
      return;
    }
    auto id = d.find("requestId");
    auto type = d.find("requestType");
    log_error("[OBS] Ignoring an answer that matches no waiting request (requestId {}, requestType {})",
              id == d.end() ? "missing" : json::dump(*id), type == d.end() ? "missing" : json::dump(*type));
  }

  void on_response(Json d) {
    auto it = answered_request(d);
    if (it == pending.end()) {
      ignore_stray_answer(d);
      return;
    }
    Pending p = std::move(it->second);
    pending.erase(it);
    static const Json kNoStatus = Json::object();
    auto status_field = d.find("requestStatus");
    const Json& status = status_field != d.end() && status_field->is_object() ? *status_field : kNoStatus;
    auto result = status.find("result");
    const bool success = result != status.end() && result->is_boolean() && result->get<bool>();
    Answer answer;
    if (success) {
      auto data = d.find("responseData");
      answer = data != d.end() && data->is_object() ? std::move(*data) : Json::object();
    } else {
      const std::string type =
          d.contains("requestType") && d["requestType"].is_string() ? d["requestType"].get<std::string>() : "request";
      const std::string code = status.contains("code") ? json::dump(status["code"]) : "unknown";
      const std::string comment =
          status.contains("comment") && status["comment"].is_string() ? status["comment"].get<std::string>() : "";
      answer = std::unexpected(comment.empty() ? fmt::format("OBS refused {} (code {})", type, code)
                                               : fmt::format("OBS refused {} (code {}): {}", type, code, comment));
    }
    deliver_after_received(std::move(p), std::move(answer));
  }

  // Answered inline, a requester would resume inside this frame's callback,
  // before the socket has handed over what OBS wrote right behind the
  // answer: the connect would take a socket that OBS has already closed for
  // a connection. So the answer waits until what has arrived is handled.
  // The first turn lets the socket read on; the second comes after the one
  // in which it hands over a Close frame that was read with the answer.
  // A FIN read with it is seen here, and the end follows from the read
  // loop: the answer waits for it.
  void deliver_after_received(Pending p, Answer answer) {
    asio::post(strand, [core = shared_from_this(), p = std::move(p), answer = std::move(answer)]() mutable {
      asio::post(core->strand, [core, p = std::move(p), answer = std::move(answer)]() mutable {
        if (!core->is_ended() && core->socket && core->socket->peer_finished()) {
          core->answered_at_end.emplace_back(std::move(p), std::move(answer));
          return;
        }
        p.answer(std::move(answer));
      });
    });
  }

  // Fails the requests whose time is up and sets the timer for the next.
  void expire_requests() {
    const auto now = Clock::now();
    while (!pending.empty() && pending.begin()->second.deadline <= now) {
      Pending p = std::move(pending.begin()->second);
      pending.erase(pending.begin());
      p.answer(std::unexpected(fmt::format("OBS did not answer {} within {}", p.type, seconds(limits.request))));
    }
    set_request_deadline();
  }

  void set_request_deadline() {
    if (deadline_set || pending.empty() || is_ended()) return;
    deadline_set = true;
    request_deadline.expires_at(pending.begin()->second.deadline);
    request_deadline.async_wait([weak = weak_from_this()](boost::system::error_code) {
      auto self = weak.lock();
      if (!self) return;
      self->deadline_set = false;
      self->expire_requests();
    });
  }

  // Every failure of the connection comes here: the socket has ended, it
  // was released, or the identification failed. Nothing waits any longer.
  void end(std::string text) {
    if (is_ended()) return;
    end_text = std::move(text);
    ended_flag = true;
    set_state(State::Ended);
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [id, p] : waiting) p.answer(std::unexpected(end_text));
    auto answered = std::move(answered_at_end);
    answered_at_end.clear();
    for (auto& [p, answer] : answered) p.answer(std::move(answer));
    request_deadline.cancel();
    event_signal.cancel();
  }

  asio::awaitable<std::expected<void, std::string>> identify(std::string host, std::uint16_t port) {
    auto self = shared_from_this();
    net::WebSocketOptions options;
    options.open_timeout = limits.open;
    options.subprotocol = "obswebsocket.json";
    std::weak_ptr<ObsConnectionCore> weak = self;
    const std::string url =
        fmt::format("ws://{}:{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
    auto opening = net::WebSocket::open(strand, url, options, [weak](net::Frame frame) {
      if (auto core = weak.lock()) core->on_frame(std::move(frame));
    });
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // The socket hands over its first frame on the strand after the turn
    // that resumes us here, so the Hello finds the socket to answer on.
    socket = std::move(*opened);
    if (state == State::Opening) set_state(State::AwaitingHello);

    // Hello (op 0): OBS speaks first; the read path answers it.
    if (!co_await wait_until(
            ident_signal, [this] { return state != State::AwaitingHello; }, limits.hello)) {
      co_return std::unexpected(fmt::format("OBS sent no Hello within {}", seconds(limits.hello)));
    }
    // Identified (op 2), or the close that refuses us.
    if (!co_await wait_until(
            ident_signal, [this] { return state != State::Identifying; }, limits.identified)) {
      co_return std::unexpected(
          fmt::format("OBS did not confirm the identification within {}", seconds(limits.identified)));
    }
    // OBS may also have closed the socket right behind its Identified.
    if (state != State::Identified) co_return std::unexpected(end_text);
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<Json, std::string>> do_request(std::string type, Json data) {
    auto self = shared_from_this();
    if (is_ended()) co_return std::unexpected(end_text);
    const std::uint64_t id = next_request++;
    std::string id_text = std::to_string(id);
    Json d = Json::object();
    d["requestType"] = type;
    d["requestId"] = id_text;
    if (!data.is_null()) d["requestData"] = std::move(data);
    Json message = Json::object();
    message["op"] = static_cast<int>(Op::Request);
    message["d"] = std::move(d);
    // Suspends until the answer, the time-out or the end of the socket calls
    // `answer`, each on the strand and once: whoever calls it has taken the
    // request out of `pending` first.
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Answer)>(
        [&](auto handler) {
          pending.emplace(id, Pending{std::move(id_text), std::move(type), Clock::now() + limits.request,
                                      [handler = std::move(handler)](Answer answer) mutable {
                                        std::move(handler)(std::move(answer));
                                      }});
          set_request_deadline();
          socket->send_text(json::dump(message), [weak = weak_from_this(), id](std::expected<void, std::string> sent) {
            if (sent) return;
            // A send may fail before this initiation has returned: the
            // answer waits for the strand's next turn.
            auto core = weak.lock();
            if (!core) return;
            asio::post(core->strand, [core, id, text = std::move(sent.error())] {
              auto it = core->pending.find(id);
              if (it == core->pending.end()) return;
              Pending p = std::move(it->second);
              core->pending.erase(it);
              p.answer(std::unexpected(fmt::format("cannot send the request: {}", text)));
            });
          });
        },
        asio::use_awaitable);
  }

  asio::awaitable<std::optional<ObsEvent>> next_event() {
    auto self = shared_from_this();
    while (events.empty() && !is_ended()) {
      event_signal.expires_at(Clock::time_point::max());
      co_await event_signal.async_wait(as_tuple_awaitable);
    }
    if (events.empty()) co_return std::nullopt;
    ObsEvent event = std::move(events.front());
    events.pop_front();
    co_return event;
  }

  void release() {
    end("the connection to OBS was closed");
    if (socket) socket->shut(net::CloseInfo{1000, ""});
  }
};

asio::awaitable<std::expected<std::unique_ptr<ObsConnection>, std::string>> ObsConnection::connect(
    asio::any_io_executor executor, std::string host, std::uint16_t port, std::optional<std::string> password,
    ObsLimits limits) {
  auto core = std::make_shared<ObsConnectionCore>(executor, limits, std::move(password));
  auto identifying = asio::co_spawn(core->strand, core->identify(std::move(host), port), asio::use_awaitable);
  auto identified = co_await std::move(identifying);
  if (!identified) {
    asio::post(core->strand, [core] { core->release(); });
    co_return std::unexpected(std::move(identified.error()));
  }
  co_return std::make_unique<ObsConnection>(std::move(core));
}

// Only a failed allocation makes the post throw; the destructor's implicit
// noexcept then ends the process, as it should.
ObsConnection::~ObsConnection() {  // NOLINT(bugprone-exception-escape)
  asio::post(m_core->strand, [core = m_core] { core->release(); });
}

asio::awaitable<std::expected<Json, std::string>> ObsConnection::request(std::string type, Json data) {
  auto requesting =
      asio::co_spawn(m_core->strand, m_core->do_request(std::move(type), std::move(data)), asio::use_awaitable);
  co_return co_await std::move(requesting);
}

std::expected<ObsEventStream, std::string> ObsConnection::event_stream() {
  if (m_core->stream_taken.exchange(true)) return std::unexpected(std::string("the event stream was already taken"));
  return ObsEventStream(m_core);
}

bool ObsConnection::ended() const { return m_core->ended_flag.load(); }

std::optional<std::string> ObsConnection::end_reason() const {
  if (!m_core->ended_flag.load()) return std::nullopt;
  return m_core->end_text;
}

asio::awaitable<std::optional<ObsEvent>> ObsEventStream::next() {
  auto waiting = asio::co_spawn(m_core->strand, m_core->next_event(), asio::use_awaitable);
  co_return co_await std::move(waiting);
}

}  // namespace lumisk::obs
