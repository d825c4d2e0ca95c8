#include "twitch/eventsub/eventsub_manager.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <utility>

#include "json/parse.h"
#include "net/target.h"
#include "net/websocket.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "twitch/eventsub/eventsub_messages.h"
#include "twitch/eventsub/notification_fanout.h"

namespace lumisk {
namespace {

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxAttempts = 5;
constexpr std::uint32_t kLargestBackoffExponent = 6;
constexpr std::chrono::seconds kPauseAfterSession{1};
constexpr std::string_view kSubscriptionsPath = "/helix/eventsub/subscriptions";

class SteadyTimer : public EventSubTimer {
 public:
  asio::awaitable<bool> wait(EventSubWait /*kind*/, std::chrono::milliseconds duration,
                             std::shared_ptr<Wakeup> wakeup) override {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, duration);
    // The cancel runs on the session's strand, like the wait itself.
    if (!wakeup->hook([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); })) co_return false;
    auto [ec] = co_await timer->async_wait(as_tuple_awaitable);
    wakeup->unhook();
    co_return !ec && !wakeup->notified();
  }
};

// Frames from the socket's strand, waiting for the frame loop.
class FrameInbox {
 public:
  void push(net::Frame frame) {
    std::shared_ptr<Wakeup> waiter;
    {
      std::lock_guard lock(m_mutex);
      m_frames.push_back(std::move(frame));
      waiter = m_waiter;
    }
    if (waiter) waiter->notify();
  }
  // How the opening of a socket opened without waiting for it ended; it
  // comes before the socket's first frame.
  void opened(std::expected<void, std::string> outcome) {
    std::shared_ptr<Wakeup> waiter;
    {
      std::lock_guard lock(m_mutex);
      m_opened = std::move(outcome);
      waiter = m_waiter;
    }
    if (waiter) waiter->notify();
  }
  std::optional<std::expected<void, std::string>> take_opened() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_opened, std::nullopt);
  }
  std::optional<net::Frame> pop() {
    std::lock_guard lock(m_mutex);
    if (m_frames.empty()) return std::nullopt;
    net::Frame frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
  }
  // Notifies `waiter` on the next frame (at once when one is waiting).
  void watch(std::shared_ptr<Wakeup> waiter) {
    bool ready = false;
    {
      std::lock_guard lock(m_mutex);
      m_waiter = waiter;
      ready = !m_frames.empty() || m_opened.has_value();
    }
    if (ready) waiter->notify();
  }
  void unwatch() {
    std::lock_guard lock(m_mutex);
    m_waiter.reset();
  }

 private:
  std::mutex m_mutex;
  std::deque<net::Frame> m_frames;
  std::optional<std::expected<void, std::string>> m_opened;
  std::shared_ptr<Wakeup> m_waiter;
};

// One WebSocket connection of a session.
struct Link {
  std::shared_ptr<net::WebSocket> socket;
  std::shared_ptr<FrameInbox> inbox;
  std::string address;  // for log lines
};

// What the frame loop takes next from one of its connections.
struct Arrival {
  std::optional<std::expected<void, std::string>> opened;
  std::optional<net::Frame> frame;
};

std::optional<Arrival> take_from(Link& link) {
  if (auto opened = link.inbox->take_opened()) return Arrival{std::move(opened), std::nullopt};
  if (auto frame = link.inbox->pop()) return Arrival{std::nullopt, std::move(frame)};
  return std::nullopt;
}

// A reconnect address as the log shows it: its query may carry what lets
// anyone take the session over, and a hostile one may be long.
std::string loggable_address(std::string_view url) {
  constexpr std::size_t kLongest = 200;
  return std::string(url.substr(0, std::min(url.find_first_of("?#"), kLongest)));
}

// The reconnect message's `payload.session.reconnect_url`. Its session is
// not read as a record: Twitch sends its keepalive time-out as null.
std::optional<std::string> reconnect_url_of(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto session = payload.find("session");
  if (session == payload.end() || !session->is_object()) return std::nullopt;
  const auto url = session->find("reconnect_url");
  if (url == session->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

bool same_host(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A reconnect address must lead over TLS to the host of the endpoint the
// session was opened on ("eventsub.wss.twitch.tv"): a message must not be
// able to send the session, and with it the channel's events, anywhere else.
std::expected<void, std::string> check_reconnect_url(const std::string& url, const std::string& endpoint) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(std::string("it is not a valid address"));
  if (parsed->scheme_id() != boost::urls::scheme::wss) return std::unexpected(std::string("its scheme is not wss"));
  // The host as the socket will dial it.
  const auto target = net::parse_target(url, "WebSocket", "ws", "wss");
  if (!target) return std::unexpected(std::string("it is not a valid address"));
  const auto own = net::parse_target(endpoint, "WebSocket", "ws", "wss");
  const std::string own_host = own ? own->host : std::string();
  if (own_host.empty() || !same_host(target->host, own_host)) {
    return std::unexpected(fmt::format("its host is not {}", own_host));
  }
  return {};
}

template <class T>
T copy_of(const Shared<T>& cell) {
  return cell->with([](const T& value) { return value; });
}

template <class T, class V>
void store(const Shared<T>& cell, V&& value) {
  cell->with([&](T& held) { held = std::forward<V>(value); });
}

// The id of the first element of the answer's `data`, if it is a string.
std::optional<std::string> created_subscription_id(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto data = parsed->find("data");
  if (data == parsed->end() || !data->is_array() || data->empty()) return std::nullopt;
  const Json& first = data->front();
  if (!first.is_object()) return std::nullopt;
  const auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

// ---- Wakeup and the cancellation token ----

void Wakeup::notify() {
  std::function<void()> on_notify;
  {
    std::lock_guard lock(m_mutex);
    if (m_notified) return;
    m_notified = true;
    on_notify = std::move(m_on_notify);
    m_on_notify = nullptr;
  }
  if (on_notify) on_notify();
}

bool Wakeup::notified() const {
  std::lock_guard lock(m_mutex);
  return m_notified;
}

bool Wakeup::hook(std::function<void()> on_notify) {
  std::lock_guard lock(m_mutex);
  if (m_notified) return false;
  m_on_notify = std::move(on_notify);
  return true;
}

void Wakeup::unhook() {
  std::lock_guard lock(m_mutex);
  m_on_notify = nullptr;
}

struct CancellationToken::State {
  std::mutex mutex;
  bool triggered = false;
  std::vector<std::weak_ptr<Wakeup>> watchers;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::trigger() const {
  std::vector<std::weak_ptr<Wakeup>> watchers;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->triggered = true;
    watchers.swap(m_state->watchers);
  }
  for (const auto& weak : watchers) {
    if (auto wakeup = weak.lock()) wakeup->notify();
  }
}

bool CancellationToken::triggered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->triggered;
}

void CancellationToken::watch(const std::shared_ptr<Wakeup>& wakeup) const {
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->triggered) {
      // Wakeups of finished waits are dropped here, so the list stays short.
      std::erase_if(m_state->watchers, [](const std::weak_ptr<Wakeup>& w) { return w.expired(); });
      m_state->watchers.push_back(wakeup);
      return;
    }
  }
  wakeup->notify();
}

std::shared_ptr<EventSubTimer> steady_eventsub_timer() { return std::make_shared<SteadyTimer>(); }

bool RecentMessageIds::remember(const std::string& id) {
  if (m_ids.contains(id)) return false;
  m_ids.insert(id);
  m_order.push_back(id);
  if (m_order.size() > kRememberedMessageIds) {
    m_ids.erase(m_order.front());
    m_order.pop_front();
  }
  return true;
}

// ---- The manager's state ----

TwitchEventSubManager::TwitchEventSubManager(std::optional<AppHandle> app, asio::any_io_executor executor,
                                             std::string client_id, EventSubSettings settings)
    : m_session_id(std::make_shared<Guarded<std::optional<std::string>>>()),
      m_connected(std::make_shared<Guarded<bool>>(false)),
      m_access_token(std::make_shared<Guarded<std::optional<std::string>>>()),
      m_user_id(std::make_shared<Guarded<std::optional<std::string>>>()),
      m_client_id(std::make_shared<Guarded<std::optional<std::string>>>(std::move(client_id))),
      m_subscription_ids(std::make_shared<Guarded<std::vector<std::string>>>()),
      m_app_handle(std::move(app)),
      m_cancellation_token(std::make_shared<Guarded<std::optional<CancellationToken>>>()),
      m_keepalive_seconds(std::make_shared<Guarded<std::optional<std::uint32_t>>>()),
      m_recent_message_ids(std::make_shared<Guarded<RecentMessageIds>>()),
      m_round(std::make_shared<Guarded<Round>>()),
      m_executor(std::move(executor)) {
  log_line("[TwitchEventSub] Configured for official Twitch EventSub WebSocket");
  if (!settings.timer) settings.timer = steady_eventsub_timer();
  net::HttpOptions http_options;
  http_options.timeout = settings.helix_timeout;
  http_options.tls = settings.tls;
  m_http_client = std::make_shared<const std::expected<net::HttpClient, std::string>>(
      net::HttpClient::create(m_executor, std::move(http_options)));
  m_settings = std::make_shared<const EventSubSettings>(std::move(settings));
}

TwitchEventSubManager TwitchEventSubManager::create(const AppHandle& app, std::string client_id) {
  return TwitchEventSubManager(app, app.runtime().executor(), std::move(client_id));
}

void TwitchEventSubManager::set_credentials(std::string access_token, std::string user_id) {
  store(m_access_token, std::move(access_token));
  log("[TwitchEventSub] Credentials set for user: {}", user_id);
  store(m_user_id, std::move(user_id));
}

bool TwitchEventSubManager::is_connected() const { return copy_of(m_connected); }

bool TwitchEventSubManager::has_credentials(std::string_view access_token, std::string_view user_id) const {
  return copy_of(m_access_token) == access_token && copy_of(m_user_id) == user_id;
}

std::optional<std::string> TwitchEventSubManager::session_id() const { return copy_of(m_session_id); }

std::vector<std::string> TwitchEventSubManager::subscription_ids() const { return copy_of(m_subscription_ids); }

void TwitchEventSubManager::emit(std::string_view event, const Json& payload, std::string_view success_line,
                                 std::string_view failure_format) const {
  if (!m_app_handle) return;
  auto emitted = m_app_handle->emit(event, payload);
  if (emitted) {
    log_line(success_line);
  } else {
    log("{}{}", failure_format, emitted.error());
  }
}

// ---- Start and stop ----

TwitchEventSubManager::Status TwitchEventSubManager::start() {
  const auto access_token = copy_of(m_access_token);
  const auto user_id = copy_of(m_user_id);
  if (!access_token || !user_id) {
    return std::unexpected(std::string("Access token and user ID must be set before starting EventSub"));
  }
  log_line("[TwitchEventSub] Starting connection to official Twitch EventSub");
  CancellationToken token;
  store(m_cancellation_token, token);
  asio::co_spawn(asio::make_strand(m_executor), run_session_task(*this, token),
                 spawn_logged("[TwitchEventSub] Session task"));
  return {};
}

void TwitchEventSubManager::cancel_session() {
  auto token =
      m_cancellation_token->with([](std::optional<CancellationToken>& held) { return std::exchange(held, {}); });
  if (token) token->trigger();
}

asio::awaitable<void> TwitchEventSubManager::stop() {
  log_line("[TwitchEventSub] Stopping EventSub manager...");
  auto token =
      m_cancellation_token->with([](std::optional<CancellationToken>& held) { return std::exchange(held, {}); });
  if (token) {
    token->trigger();
    log_line("[TwitchEventSub] Cancellation signal sent");
  }
  store(m_connected, false);
  store(m_session_id, std::nullopt);
  co_await cleanup_subscriptions();
  log_line("[TwitchEventSub] EventSub manager stopped");
}

asio::awaitable<void> TwitchEventSubManager::cleanup_subscriptions() {
  const auto access_token = copy_of(m_access_token);
  if (!access_token) co_return;
  const auto ids = copy_of(m_subscription_ids);
  const std::string client_id = copy_of(m_client_id).value_or("");
  for (const auto& id : ids) {
    if (!*m_http_client) {
      log("[TwitchEventSub] Error cleaning up subscription {}: {}", id, m_http_client->error());
      continue;
    }
    net::HttpRequest request;
    request.method = net::HttpRequest::Method::Delete;
    // Twitch's subscription ids are UUIDs; any other byte is escaped so
    // that an id can never add to or break the query.
    request.url = fmt::format("{}{}?id={}", m_settings->helix_url, kSubscriptionsPath, net::percent_encode(id));
    request.headers = {{"Authorization", "Bearer " + *access_token}, {"Client-Id", client_id}};
    auto answered = co_await (*m_http_client)->request(std::move(request));
    if (!answered) {
      log("[TwitchEventSub] Error cleaning up subscription {}: {}", id, answered.error().message);
    } else if (answered->success()) {
      log("[TwitchEventSub] Cleaned up subscription: {}", id);
    } else {
      log("[TwitchEventSub] Failed to cleanup subscription {}: {}", id, answered->status_text());
    }
  }
  store(m_subscription_ids, std::vector<std::string>{});
}

// ---- The session task ----

asio::awaitable<void> TwitchEventSubManager::run_session_task(TwitchEventSubManager self, CancellationToken token) {
  log_line("[TwitchEventSub] Background task started, attempting connection...");
  auto outcome = co_await self.connect_with_retry(token);
  if (outcome) {
    log_line("[TwitchEventSub] Background task completed successfully");
  } else {
    log("[TwitchEventSub] Background task failed to connect: {}", outcome.error());
  }
}

asio::awaitable<bool> TwitchEventSubManager::pause(EventSubWait kind, std::chrono::milliseconds duration,
                                                   const CancellationToken& token) const {
  auto wakeup = std::make_shared<Wakeup>();
  token.watch(wakeup);
  const bool ran_out = co_await m_settings->timer->wait(kind, duration, wakeup);
  co_return ran_out && !token.triggered();
}

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::connect_with_retry(CancellationToken token) {
  std::uint32_t attempt = 0;
  RetryState retry;
  for (;;) {
    if (token.triggered()) {
      log_line("[TwitchEventSub] Connection cancelled by user");
      co_return Status{};
    }
    auto session = co_await connect_websocket(token, retry);
    if (session) {
      log_line("[TwitchEventSub] Connection successful");
      attempt = 0;
      if (session->refused) {
        // A third session would be refused like the two before it: Twitch
        // closes a session without subscriptions, and the cycle would not end.
        if (++retry.refused_rounds >= 2 && !token.triggered()) {
          log_line("[TwitchEventSub] Twitch refused the subscriptions of two sessions in a row, giving up");
          store(m_connected, false);
          co_return std::unexpected(std::string("Twitch refused every subscription of two sessions in a row"));
        }
      } else if (session->live) {
        retry.refused_rounds = 0;
      }
      if (!co_await pause(EventSubWait::Pause, kPauseAfterSession, token)) {
        log_line("[TwitchEventSub] Connection cancelled during retry loop");
        co_return Status{};
      }
      if (!is_connected()) {
        log_line("[TwitchEventSub] Connection lost, attempting to reconnect...");
        ++attempt;
      }
    } else {
      ++attempt;
      log("[TwitchEventSub] Connection attempt {} failed: {}", attempt, session.error());
      if (attempt >= kMaxAttempts) {
        log_line("[TwitchEventSub] Max retries reached, giving up");
        store(m_connected, false);
        co_return std::unexpected(std::move(session.error()));
      }
    }
    const std::uint64_t delay = std::uint64_t{1} << std::min(attempt, kLargestBackoffExponent);
    log("[TwitchEventSub] Waiting {} seconds before retry...", delay);
    if (!co_await pause(EventSubWait::Backoff, std::chrono::seconds(delay), token)) {
      log_line("[TwitchEventSub] Connection cancelled during backoff");
      co_return Status{};
    }
  }
}

asio::awaitable<std::expected<TwitchEventSubManager::SessionEnd, std::string>> TwitchEventSubManager::connect_websocket(
    CancellationToken token, RetryState& retry) {
  const std::string& url = m_settings->websocket_url;
  log("[TwitchEventSub] Connecting to EventSub WebSocket: {} (Twitch CLI: false)", url);
  auto inbox = std::make_shared<FrameInbox>();
  net::WebSocketOptions options;
  options.tls = m_settings->tls;
  auto executor = co_await asio::this_coro::executor;
  // Made in a statement of its own: g++ 12 moves a closure created inside a
  // co_await expression bitwise.
  auto opening =
      net::WebSocket::open(executor, url, options, [inbox](net::Frame frame) { inbox->push(std::move(frame)); });
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // The session's connection; beside it, one opened for a reconnect until
  // its welcome, and old ones that were shut and wait for their close.
  Link current{std::move(*opened), inbox, url};
  std::optional<Link> successor;
  std::vector<Link> retiring;
  // The session's connection is a successor whose welcome has not come yet:
  // the old one closed first.
  bool taking_over = false;
  store(m_keepalive_seconds, std::nullopt);
  store(m_round, Round{});
  // Connected only once a subscription is live: a session whose
  // subscriptions were all refused delivers nothing.
  SessionEnd end;

  auto for_each_link = [&](const auto& act) {
    for (auto& link : retiring) act(link);
    act(current);
    if (successor) act(*successor);
  };
  struct Next {
    Source from;
    std::size_t index;  // among the retiring ones
    Arrival arrival;
  };
  // The oldest connection first: what it still holds was sent before the rest.
  auto take_next = [&]() -> std::optional<Next> {
    for (std::size_t i = 0; i < retiring.size(); ++i) {
      if (auto arrival = take_from(retiring[i])) return Next{Source::Retiring, i, std::move(*arrival)};
    }
    if (auto arrival = take_from(current)) return Next{Source::Session, 0, std::move(*arrival)};
    if (successor) {
      if (auto arrival = take_from(*successor)) return Next{Source::Successor, 0, std::move(*arrival)};
    }
    return std::nullopt;
  };
  auto open_successor = [&](const Handled& request) -> std::optional<Link> {
    if (!request.reconnect_url) {
      log_line("[TwitchEventSub] The reconnect message gives no reconnect URL; the session goes on");
      return std::nullopt;
    }
    const std::string& to = *request.reconnect_url;
    if (!copy_of(m_session_id)) {
      // Nothing to carry over: the new connection would have no subscription.
      log_line("[TwitchEventSub] Reconnect requested before the session's welcome; the session goes on");
      return std::nullopt;
    }
    if (auto checked = check_reconnect_url(to, url); !checked) {
      log("[TwitchEventSub] Refused the reconnect URL {}: {}; the session goes on", loggable_address(to),
          checked.error());
      return std::nullopt;
    }
    Link link{nullptr, std::make_shared<FrameInbox>(), loggable_address(to)};
    log("[TwitchEventSub] Reconnecting to {}", link.address);
    // Not awaited: the old connection goes on delivering while this one opens.
    link.socket = net::WebSocket::connect(
        executor, to, options, [inbox = link.inbox](net::Frame frame) { inbox->push(std::move(frame)); },
        [inbox = link.inbox](std::expected<void, std::string> outcome) { inbox->opened(std::move(outcome)); });
    return link;
  };
  auto text_of = [](net::Frame& frame) -> std::optional<std::string> {
    if (frame.kind != net::Frame::Kind::Text) return std::nullopt;
    return std::move(frame.payload);
  };

  for (;;) {
    auto wakeup = std::make_shared<Wakeup>();
    for_each_link([&](Link& link) { link.inbox->watch(wakeup); });
    token.watch(wakeup);
    std::optional<Next> next = token.triggered() ? std::nullopt : take_next();
    bool silent = false;
    if (!next && !token.triggered()) {
      // Silence counts only while a frame is awaited: the welcome's
      // subscriptions may take longer than the keepalive time-out.
      const auto keepalive = copy_of(m_keepalive_seconds);
      const std::chrono::seconds limit =
          (keepalive ? std::chrono::seconds(*keepalive) : std::chrono::seconds(kWelcomeKeepalive)) + kKeepaliveGrace;
      const bool ran_out = co_await m_settings->timer->wait(EventSubWait::Silence, limit, wakeup);
      if (!token.triggered()) next = take_next();
      if (!next && !token.triggered() && ran_out) {
        log("[TwitchEventSub] No message received within {} seconds, ending the session", limit.count());
        silent = true;
      }
    }
    for_each_link([](Link& link) { link.inbox->unwatch(); });
    if (silent) break;
    if (token.triggered()) {
      log_line("[TwitchEventSub] WebSocket connection cancelled");
      break;
    }
    if (!next) continue;

    if (next->from == Source::Retiring) {
      // Notifications it still delivers count; anything else it says is moot.
      net::Frame& frame = *next->arrival.frame;
      if (auto text = text_of(frame)) {
        auto handling = handle_text(std::move(*text), Source::Retiring);
        auto handled = co_await std::move(handling);
        if (!handled.status) log("[TwitchEventSub] Error handling message: {}", handled.status.error());
      } else if (frame.kind == net::Frame::Kind::Close) {
        retiring.erase(retiring.begin() + static_cast<std::ptrdiff_t>(next->index));
      }
      continue;
    }

    if (next->from == Source::Successor) {
      if (next->arrival.opened) {
        if (!*next->arrival.opened) {
          log("[TwitchEventSub] Reconnect to {} failed: {}; the session goes on", successor->address,
              next->arrival.opened->error());
          successor.reset();
        }
        continue;
      }
      net::Frame& frame = *next->arrival.frame;
      if (auto text = text_of(frame)) {
        auto handling = handle_text(std::move(*text), Source::Successor);
        auto handled = co_await std::move(handling);
        if (!handled.status) log("[TwitchEventSub] Error handling message: {}", handled.status.error());
        if (handled.took_over) {
          // The subscriptions live on the new connection now.
          current.socket->shut(net::CloseInfo{});
          retiring.push_back(std::move(current));
          current = std::move(*successor);
          successor.reset();
        }
      } else if (frame.kind == net::Frame::Kind::Close) {
        log("[TwitchEventSub] Reconnect to {} failed: the connection closed before its welcome; the session goes on",
            successor->address);
        successor.reset();
      }
      continue;
    }

    if (next->arrival.opened) {
      // A successor that became the session's connection while it opened.
      if (!*next->arrival.opened) {
        log("[TwitchEventSub] Reconnect to {} failed: {}", current.address, next->arrival.opened->error());
        break;
      }
      continue;
    }
    net::Frame& frame = *next->arrival.frame;
    if (auto text = text_of(frame)) {
      auto handling = handle_text(std::move(*text), taking_over ? Source::Successor : Source::Session);
      auto handled = co_await std::move(handling);
      if (!handled.status) log("[TwitchEventSub] Error handling message: {}", handled.status.error());
      if (handled.took_over) taking_over = false;
      if (handled.reconnect && !taking_over) {
        if (successor) {
          log_line("[TwitchEventSub] A reconnect is already under way; the new reconnect URL is ignored");
        } else {
          successor = open_successor(handled);
        }
      }
      auto round = m_round->with([](Round& r) { return std::exchange(r, Round{}); });
      if (round.outcome == Round::Outcome::Live) {
        end.live = true;
        if (!token.triggered()) store(m_connected, true);
      } else if (round.outcome == Round::Outcome::Refused) {
        end.refused = true;
        store(m_connected, false);
        if (round.status == 401U && !retry.refresh_asked) {
          retry.refresh_asked = true;
          emit(kTokenRefreshNeededEvent, Json{{"message", round.reason}, {"status", *round.status}},
               "[TwitchEventSub] Asked for a new access token",
               "[TwitchEventSub] Failed to emit token refresh request: ");
        }
        break;
      }
      continue;
    }
    if (frame.kind == net::Frame::Kind::Close) {
      const std::string how = frame.close ? fmt::format("closed with code {}", frame.close->code) : "ended";
      if (successor) {
        // The subscriptions went over to the new connection when it was
        // made: the old one going first (Twitch's 4004, or a plain race)
        // does not end the session, which now waits for the new welcome.
        log("[TwitchEventSub] The old connection {} before the new one's welcome; the session goes on on {}", how,
            successor->address);
        current = std::move(*successor);
        successor.reset();
        taking_over = true;
        store(m_keepalive_seconds, std::nullopt);
        continue;
      }
      if (taking_over) {
        log("[TwitchEventSub] Reconnect to {} failed: the connection {} before its welcome", current.address, how);
        break;
      }
      // The socket reports a transport that ended without a close frame as a
      // close without code.
      log_line(frame.close ? "[TwitchEventSub] WebSocket connection closed"
                           : "[TwitchEventSub] WebSocket stream ended");
      break;
    }
    // A ping was already answered by the socket with a pong of the same
    // payload; binary frames and pongs mean nothing here.
  }

  store(m_connected, false);
  store(m_session_id, std::nullopt);
  emit("twitch_eventsub_disconnected", Json::object(), "[TwitchEventSub] Emitted disconnection event",
       "[TwitchEventSub] Failed to emit disconnected event: ");
  for_each_link([](Link& link) { link.socket->shut(net::CloseInfo{}); });
  co_return end;
}

// ---- Messages ----

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::handle_message(std::string text) {
  auto handling = handle_text(std::move(text), Source::Session);
  auto handled = co_await std::move(handling);
  co_return std::move(handled.status);
}

asio::awaitable<TwitchEventSubManager::Handled> TwitchEventSubManager::handle_text(std::string text, Source source) {
  Handled handled;
  auto message = EventSubMessage::read_json_text(text);
  if (!message) {
    handled.status = std::unexpected(std::move(message.error()));
    co_return handled;
  }
  const std::string& type = message->metadata.message_type;
  if (type == "notification") {
    handled.status = co_await handle_notification(message->metadata.message_id, message->payload);
  } else if (type == "session_welcome") {
    if (source == Source::Session) {
      handled.status = co_await handle_welcome(message->payload);
    } else if (source == Source::Successor) {
      handled.status = handle_takeover_welcome(message->payload);
      handled.took_over = handled.status.has_value();
    }
    // A connection being closed has nothing more to say about the session.
  } else if (type == "session_keepalive") {
    log_line("[TwitchEventSub] Keepalive received");
  } else if (type == "session_reconnect") {
    log_line("[TwitchEventSub] Reconnect requested");
    handled.reconnect = true;
    handled.reconnect_url = reconnect_url_of(message->payload);
  } else {
    log("[TwitchEventSub] Unknown message type: {}", type);
  }
  co_return handled;
}

TwitchEventSubManager::Status TwitchEventSubManager::handle_takeover_welcome(const Json& payload) {
  auto welcome = EventSubWelcomePayload::read_json(payload);
  if (!welcome) return std::unexpected(std::move(welcome.error()));
  store(m_session_id, welcome->session.id);
  store(m_keepalive_seconds, welcome->session.keepalive_timeout_seconds);
  log("[TwitchEventSub] Reconnected, session_id: {}; the subscriptions carried over", welcome->session.id);
  return {};
}

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::handle_welcome(const Json& payload) {
  auto welcome = EventSubWelcomePayload::read_json(payload);
  if (!welcome) co_return std::unexpected(std::move(welcome.error()));
  store(m_session_id, welcome->session.id);
  store(m_keepalive_seconds, welcome->session.keepalive_timeout_seconds);
  log("[TwitchEventSub] Session welcome received, session_id: {}", welcome->session.id);
  emit("twitch_eventsub_connected", Json::object(), "[TwitchEventSub] Emitted connection established event",
       "[TwitchEventSub] Failed to emit connected event: ");

  store(m_round, Round{});
  std::size_t created = 0;
  std::optional<std::string> first_failure;
  if (auto followed = co_await subscribe_to_followers(); !followed) {
    log("[TwitchEventSub] Failed to subscribe to followers: {}", followed.error());
    first_failure = followed.error();
  } else {
    ++created;
  }
  struct Row {
    std::string_view type;
    std::vector<std::string_view> keys;
    std::string_view noun;
  };
  static const std::vector<Row> rows = {
      {"channel.subscribe", {"broadcaster_user_id"}, "subscriptions"},
      {"channel.subscription.gift", {"broadcaster_user_id"}, "gift subscriptions"},
      {"channel.cheer", {"broadcaster_user_id"}, "cheers"},
      {"channel.raid", {"to_broadcaster_user_id"}, "raids"},
      {"channel.chat.message", {"broadcaster_user_id", "user_id"}, "chat messages"},
      {"channel.ban", {"broadcaster_user_id"}, "bans"},
      {"channel.unban", {"broadcaster_user_id"}, "unbans"},
      {"stream.online", {"broadcaster_user_id"}, "stream online"},
      {"stream.offline", {"broadcaster_user_id"}, "stream offline"},
  };
  for (const auto& row : rows) {
    Status subscribed;
    if (const auto user_id = copy_of(m_user_id)) {
      std::map<std::string, std::string> condition;
      for (const auto key : row.keys) condition.emplace(key, *user_id);
      subscribed = co_await subscribe_to_event(std::string(row.type), "1", std::move(condition));
    } else {
      subscribed = std::unexpected(std::string("Missing user_id"));
    }
    if (!subscribed) {
      log("[TwitchEventSub] Failed to subscribe to {}: {}", row.noun, subscribed.error());
      if (!first_failure) first_failure = subscribed.error();
    } else {
      ++created;
    }
  }
  m_round->with([&](Round& round) {
    if (created > 0) {
      round = Round{Round::Outcome::Live, std::nullopt, {}};
      return;
    }
    round.outcome = Round::Outcome::Refused;
    if (round.reason.empty()) round.reason = first_failure.value_or("");
  });
  if (created == 0) {
    const auto round = copy_of(m_round);
    log("[TwitchEventSub] No subscription was created for session {}: {}; ending the session", welcome->session.id,
        round.reason);
  }
  co_return Status{};
}

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::handle_notification(const std::string& message_id,
                                                                                          const Json& payload) {
  auto notification = EventSubNotificationPayload::read_json(payload);
  if (!notification) co_return std::unexpected(std::move(notification.error()));
  // Twitch delivers at least once: a repeat must not run the graphs twice.
  const bool first_delivery =
      m_recent_message_ids->with([&](RecentMessageIds& recent) { return recent.remember(message_id); });
  if (!first_delivery) co_return Status{};
  (void)fan_out_notification(m_app_handle, notification->subscription.type, notification->event);
  co_return Status{};
}

// ---- Subscriptions ----

asio::awaitable<std::expected<net::HttpResponse, std::string>> TwitchEventSubManager::post_subscription(
    const std::string& body, const std::string& access_token, const std::string& client_id) const {
  if (!*m_http_client) co_return std::unexpected(m_http_client->error());
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = m_settings->helix_url + std::string(kSubscriptionsPath);
  request.headers = {
      {"Authorization", "Bearer " + access_token}, {"Client-Id", client_id}, {"Content-Type", "application/json"}};
  request.body = body;
  auto answered = co_await (*m_http_client)->request(std::move(request));
  if (!answered) co_return std::unexpected(std::move(answered.error().message));
  co_return std::move(*answered);
}

void TwitchEventSubManager::note_refusal(const net::HttpResponse& answer) {
  // Twitch's refusals carry {"error", "status", "message"}; another body
  // stands for itself, cut short.
  constexpr std::size_t kLongestReason = 200;
  std::string message = answer.body.substr(0, kLongestReason);
  if (auto parsed = json::parse(answer.body); parsed && parsed->is_object()) {
    if (const auto it = parsed->find("message"); it != parsed->end() && it->is_string())
      message = it->get<std::string>();
  }
  m_round->with([&](Round& round) {
    if (round.status) return;
    round.status = answer.status;
    round.reason = fmt::format("{}: {}", answer.status_text(), message);
  });
}

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::subscribe_to_followers() {
  const auto session_id = copy_of(m_session_id);
  const auto access_token = copy_of(m_access_token);
  const auto user_id = copy_of(m_user_id);
  if (!session_id || !access_token || !user_id) {
    co_return std::unexpected(std::string("Missing session_id, access_token, or user_id"));
  }
  EventSubSubscriptionRequest request;
  request.type = "channel.follow";
  request.version = "2";
  request.condition = {{"broadcaster_user_id", *user_id}, {"moderator_user_id", *user_id}};
  request.transport.session_id = *session_id;
  const auto client_id = copy_of(m_client_id);
  if (!client_id) co_return std::unexpected(std::string("Client ID not set"));
  const std::string body = request.write_text();
  auto answered = co_await post_subscription(body, *access_token, *client_id);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  if (!answered->success()) {
    note_refusal(*answered);
    log("[TwitchEventSub] Failed to subscribe to followers: {}", answered->body);
    co_return std::unexpected("Subscription failed: " + answered->body);
  }
  log("[TwitchEventSub] Successfully subscribed to followers: {}", answered->body);
  if (auto id = created_subscription_id(answered->body)) {
    m_subscription_ids->with([&](std::vector<std::string>& ids) { ids.push_back(*id); });
    log("[TwitchEventSub] Stored subscription ID: {}", *id);
  }
  co_return Status{};
}

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::subscribe_to_event(
    std::string subscription_type, std::string version, std::map<std::string, std::string> condition) {
  const auto session_id = copy_of(m_session_id);
  const auto access_token = copy_of(m_access_token);
  if (!session_id || !access_token) co_return std::unexpected(std::string("Missing session_id or access_token"));
  EventSubSubscriptionRequest request;
  request.type = subscription_type;
  request.version = std::move(version);
  request.condition = std::move(condition);
  request.transport.session_id = *session_id;
  const auto client_id = copy_of(m_client_id);
  if (!client_id) co_return std::unexpected(std::string("Client ID not set"));
  const std::string body = request.write_text();
  auto answered = co_await post_subscription(body, *access_token, *client_id);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  if (!answered->success()) {
    note_refusal(*answered);
    log("[TwitchEventSub] Failed to subscribe to {}: {}", subscription_type, answered->body);
    co_return std::unexpected(fmt::format("Subscription to {} failed: {}", subscription_type, answered->body));
  }
  log("[TwitchEventSub] Successfully subscribed to {}: {}", subscription_type, answered->body);
  if (auto id = created_subscription_id(answered->body)) {
    m_subscription_ids->with([&](std::vector<std::string>& ids) { ids.push_back(*id); });
    log("[TwitchEventSub] Stored subscription ID for {}: {}", subscription_type, *id);
  }
  co_return Status{};
}

}  // namespace lumisk
