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
#include <charconv>
#include <random>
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
constexpr std::string_view kEverySubscriptionRefused = "Twitch refused every subscription of two sessions in a row";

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
      m_table(std::make_shared<Guarded<Table>>()),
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
  if (!*m_http_client) {
    for (const auto& id : ids)
      log("[TwitchEventSub] Error cleaning up subscription {}: {}", id, m_http_client->error());
    store(m_subscription_ids, std::vector<std::string>{});
    co_return;
  }
  // One kept-alive connection for all of them (a TLS handshake each would
  // hold a stop up for seconds), on a strand of its own as it needs.
  auto deleting = asio::co_spawn(asio::make_strand(m_executor), delete_subscriptions(ids, *access_token, client_id),
                                 asio::use_awaitable);
  co_await std::move(deleting);
  store(m_subscription_ids, std::vector<std::string>{});
}

asio::awaitable<void> TwitchEventSubManager::delete_subscriptions(std::vector<std::string> ids,
                                                                  std::string access_token,
                                                                  std::string client_id) const {
  net::HttpConnection connection(**m_http_client);
  for (const auto& id : ids) {
    net::HttpRequest request;
    request.method = net::HttpRequest::Method::Delete;
    // Twitch's subscription ids are UUIDs; any other byte is escaped so
    // that an id can never add to or break the query.
    request.url = fmt::format("{}{}?id={}", m_settings->helix_url, kSubscriptionsPath, net::percent_encode(id));
    request.headers = {{"Authorization", "Bearer " + access_token}, {"Client-Id", client_id}};
    auto answered = co_await connection.request(std::move(request));
    if (!answered) {
      log("[TwitchEventSub] Error cleaning up subscription {}: {}", id, answered.error().message);
    } else if (answered->success()) {
      log("[TwitchEventSub] Cleaned up subscription: {}", id);
    } else {
      log("[TwitchEventSub] Failed to cleanup subscription {}: {}", id, answered->status_text());
    }
  }
  connection.close();
}

// ---- The session task ----

asio::awaitable<void> TwitchEventSubManager::run_session_task(TwitchEventSubManager self, CancellationToken token) {
  log_line("[TwitchEventSub] Background task started, attempting connection...");
  auto outcome = co_await self.connect_with_retry(token);
  if (outcome) {
    log_line("[TwitchEventSub] Background task completed successfully");
  } else {
    log("[TwitchEventSub] Background task failed to connect: {}", outcome.error());
    // Nobody tries again from here on: the page must hear it, to show it and
    // to start again once the cause is gone (Twitch reachable again, or a
    // token it takes).
    if (!token.triggered()) {
      const bool refused = outcome.error() == kEverySubscriptionRefused;
      self.emit("twitch_eventsub_disconnected",
                Json{{"cause", refused ? "refused" : "unreachable"}, {"reason", outcome.error()}, {"stopped", true}},
                "[TwitchEventSub] Told the page that EventSub stopped",
                "[TwitchEventSub] Failed to emit disconnected event: ");
    }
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
          co_return std::unexpected(std::string(kEverySubscriptionRefused));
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
  const auto& clock = *m_settings->timer;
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

  // The one state of the session. Its phase says what the session waits
  // for; the links are the session's connection, beside it one opened for a
  // reconnect until its welcome, and old ones that were shut and wait for
  // their close.
  enum class Phase {
    AwaitingWelcome,  // connected, no welcome yet
    Subscribing,      // the table has pending slots
    Live,             // every slot is settled, at least one live
    Moving,           // a reconnect connection is opening beside the session's
    TakingOver,       // the old connection closed first: the new one's welcome is awaited
  };
  struct Session {
    Phase phase = Phase::AwaitingWelcome;
    Link current;
    std::optional<Link> successor;
    std::vector<Link> retiring;
    std::optional<std::chrono::steady_clock::time_point> successor_deadline;
    bool welcomed = false;  // a welcome opened the table
    SessionEnd end;
    // The session's connection's last word: its silence is counted from here.
    std::chrono::steady_clock::time_point last_frame;
  } session{Phase::AwaitingWelcome, Link{std::move(*opened), inbox, url}, {}, {}, {}, false, {}, clock.now()};
  store(m_keepalive_seconds, std::nullopt);

  auto for_each_link = [&](const auto& act) {
    for (auto& link : session.retiring) act(link);
    act(session.current);
    if (session.successor) act(*session.successor);
  };
  struct Next {
    Source from;
    std::size_t index;  // among the retiring ones
    Arrival arrival;
  };
  // The oldest connection first: what it still holds was sent before the rest.
  auto take_next = [&]() -> std::optional<Next> {
    for (std::size_t i = 0; i < session.retiring.size(); ++i) {
      if (auto arrival = take_from(session.retiring[i])) return Next{Source::Retiring, i, std::move(*arrival)};
    }
    if (auto arrival = take_from(session.current)) return Next{Source::Session, 0, std::move(*arrival)};
    if (session.successor) {
      if (auto arrival = take_from(*session.successor)) return Next{Source::Successor, 0, std::move(*arrival)};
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
  auto drop_successor = [&] {
    if (session.successor) session.successor->socket->shut(net::CloseInfo{});
    session.successor.reset();
    session.successor_deadline.reset();
    if (session.phase == Phase::Moving) session.phase = session.end.live ? Phase::Live : Phase::Subscribing;
  };
  auto text_of = [](net::Frame& frame) -> std::optional<std::string> {
    if (frame.kind != net::Frame::Kind::Text) return std::nullopt;
    return std::move(frame.payload);
  };
  auto pending_slots = [&] {
    return m_table->with(
        [](const Table& table) { return static_cast<std::size_t>(std::ranges::count(table.slots, Slot::Pending)); });
  };
  // Runs the round that is due; false when the session must end.
  auto run_round = [&]() -> asio::awaitable<bool> {
    retry.next_try.reset();
    auto round = co_await subscribe_round(token);
    if (token.triggered()) co_return true;
    const std::size_t pending = pending_slots();
    const std::size_t live = m_table->with(
        [](const Table& table) { return static_cast<std::size_t>(std::ranges::count(table.slots, Slot::Live)); });
    if (live > 0) {
      session.end.live = true;
      if (!token.triggered() && !copy_of(m_connected)) {
        store(m_connected, true);
        emit_connected();
      }
    }
    if (pending > 0) {
      schedule_next_try(round, retry, pending);
      co_return true;
    }
    retry.unavailable_tries = 0;
    if (live > 0) {
      if (session.phase == Phase::Subscribing) session.phase = Phase::Live;
      co_return true;
    }
    // Every subscription refused: the session delivers nothing.
    session.end.refused = true;
    store(m_connected, false);
    const auto session_id = copy_of(m_session_id).value_or("");
    log("[TwitchEventSub] No subscription was created for session {}: {}; ending the session", session_id,
        round.refusal_reason);
    if (round.refusal_status == 401U && !retry.refresh_asked) {
      retry.refresh_asked = true;
      emit(kTokenRefreshNeededEvent, Json{{"message", round.refusal_reason}, {"status", *round.refusal_status}},
           "[TwitchEventSub] Asked for a new access token", "[TwitchEventSub] Failed to emit token refresh request: ");
    }
    co_return false;
  };

  for (;;) {
    // A try of the pending slots is due: it runs before the next frame.
    if (session.welcomed && !token.triggered() && pending_slots() > 0 &&
        (!retry.next_try || *retry.next_try <= clock.now())) {
      if (!co_await run_round()) break;
      continue;
    }

    auto wakeup = std::make_shared<Wakeup>();
    for_each_link([&](Link& link) { link.inbox->watch(wakeup); });
    token.watch(wakeup);
    std::optional<Next> next = token.triggered() ? std::nullopt : take_next();
    std::optional<EventSubWait> ran_out;
    if (!next && !token.triggered()) {
      // Silence counts from the connection's last frame, not from this
      // wake-up: a try of the subscriptions must not keep a dead connection.
      const auto keepalive = copy_of(m_keepalive_seconds);
      const std::chrono::seconds silence =
          (keepalive ? std::chrono::seconds(*keepalive) : std::chrono::seconds(kWelcomeKeepalive)) + kKeepaliveGrace;
      const auto now = clock.now();
      EventSubWait kind = EventSubWait::Silence;
      auto until = session.last_frame + std::chrono::duration_cast<std::chrono::steady_clock::duration>(silence);
      if (session.welcomed && retry.next_try && pending_slots() > 0 && *retry.next_try < until) {
        kind = EventSubWait::Resubscribe;
        until = *retry.next_try;
      }
      if (session.successor_deadline && *session.successor_deadline < until) {
        kind = EventSubWait::SuccessorWelcome;
        until = *session.successor_deadline;
      }
      const auto wait =
          std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - now));
      const bool out = co_await m_settings->timer->wait(kind, wait, wakeup);
      if (!token.triggered()) next = take_next();
      if (!next && !token.triggered() && out) ran_out = kind;
    }
    for_each_link([](Link& link) { link.inbox->unwatch(); });
    if (token.triggered()) {
      log_line("[TwitchEventSub] WebSocket connection cancelled");
      break;
    }
    if (ran_out == EventSubWait::Silence) {
      const auto keepalive = copy_of(m_keepalive_seconds);
      const auto limit = (keepalive ? std::chrono::seconds(*keepalive) : kWelcomeKeepalive) + kKeepaliveGrace;
      log("[TwitchEventSub] No message received within {} seconds, ending the session", limit.count());
      break;
    }
    if (ran_out == EventSubWait::SuccessorWelcome) {
      if (session.phase == Phase::TakingOver) {
        log("[TwitchEventSub] Reconnect to {} failed: no welcome within {} seconds", session.current.address,
            kSuccessorWelcomeLimit.count());
        break;
      }
      log("[TwitchEventSub] The new connection {} sent no welcome within {} seconds; it is dropped and the session "
          "goes on",
          session.successor ? session.successor->address : std::string(), kSuccessorWelcomeLimit.count());
      drop_successor();
      continue;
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
        session.retiring.erase(session.retiring.begin() + static_cast<std::ptrdiff_t>(next->index));
      }
      continue;
    }

    if (next->from == Source::Successor) {
      if (next->arrival.opened) {
        if (!*next->arrival.opened) {
          log("[TwitchEventSub] Reconnect to {} failed: {}; the session goes on", session.successor->address,
              next->arrival.opened->error());
          drop_successor();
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
          session.current.socket->shut(net::CloseInfo{});
          session.retiring.push_back(std::move(session.current));
          session.current = std::move(*session.successor);
          session.successor.reset();
          session.successor_deadline.reset();
          session.last_frame = clock.now();
          session.phase = pending_slots() > 0 ? Phase::Subscribing : Phase::Live;
        }
      } else if (frame.kind == net::Frame::Kind::Close) {
        log("[TwitchEventSub] Reconnect to {} failed: the connection closed before its welcome; the session goes on",
            session.successor->address);
        drop_successor();
      }
      continue;
    }

    session.last_frame = clock.now();
    if (next->arrival.opened) {
      // A successor that became the session's connection while it opened.
      if (!*next->arrival.opened) {
        log("[TwitchEventSub] Reconnect to {} failed: {}", session.current.address, next->arrival.opened->error());
        break;
      }
      continue;
    }
    net::Frame& frame = *next->arrival.frame;
    if (auto text = text_of(frame)) {
      const bool taking_over = session.phase == Phase::TakingOver;
      auto handling = handle_text(std::move(*text), taking_over ? Source::Successor : Source::Session);
      auto handled = co_await std::move(handling);
      if (!handled.status) log("[TwitchEventSub] Error handling message: {}", handled.status.error());
      if (handled.welcome) {
        session.welcomed = true;
        session.phase = Phase::Subscribing;
        if (retry.next_try && *retry.next_try > clock.now()) {
          const auto left = std::chrono::ceil<std::chrono::seconds>(*retry.next_try - clock.now());
          log("[TwitchEventSub] The subscriptions wait {} more seconds before their next try", left.count());
        }
      }
      if (handled.took_over) {
        session.welcomed = true;
        session.successor_deadline.reset();
        session.phase = pending_slots() > 0 ? Phase::Subscribing : Phase::Live;
      }
      if (handled.reconnect && session.phase != Phase::TakingOver) {
        if (session.successor) {
          log_line("[TwitchEventSub] A reconnect is already under way; the new reconnect URL is ignored");
        } else {
          session.successor = open_successor(handled);
          if (session.successor) {
            session.phase = Phase::Moving;
            session.successor_deadline =
                clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSuccessorWelcomeLimit);
          }
        }
      }
      continue;
    }
    if (frame.kind == net::Frame::Kind::Close) {
      const std::string how = frame.close ? fmt::format("closed with code {}", frame.close->code) : "ended";
      if (session.successor) {
        // The subscriptions went over to the new connection when it was
        // made: the old one going first (Twitch's 4004, or a plain race)
        // does not end the session, which now waits for the new welcome.
        log("[TwitchEventSub] The old connection {} before the new one's welcome; the session goes on on {}", how,
            session.successor->address);
        session.current = std::move(*session.successor);
        session.successor.reset();
        session.phase = Phase::TakingOver;
        store(m_keepalive_seconds, std::nullopt);
        continue;
      }
      if (session.phase == Phase::TakingOver) {
        log("[TwitchEventSub] Reconnect to {} failed: the connection {} before its welcome", session.current.address,
            how);
        break;
      }
      if (frame.close) {
        log_line("[TwitchEventSub] WebSocket connection closed");
      } else if (frame.payload.empty()) {
        log_line("[TwitchEventSub] WebSocket stream ended");
      } else {
        // The socket reports a transport that failed as a close without
        // code, with the failure's text.
        log("[TwitchEventSub] WebSocket error: {}", frame.payload);
      }
      break;
    }
    // A ping was already answered by the socket with a pong of the same
    // payload; binary frames and pongs mean nothing here.
  }

  store(m_connected, false);
  store(m_session_id, std::nullopt);
  // A lost session's subscriptions ended with it at Twitch; a stop's are
  // still to be deleted.
  // A stopped or replaced task says nothing more: its word could land after
  // the new session's and leave the page showing a loss on a live session.
  if (!token.triggered()) {
    store(m_subscription_ids, std::vector<std::string>{});
    emit("twitch_eventsub_disconnected", Json::object(), "[TwitchEventSub] Emitted disconnection event",
         "[TwitchEventSub] Failed to emit disconnected event: ");
  }
  for_each_link([](Link& link) { link.socket->shut(net::CloseInfo{}); });
  co_return session.end;
}

// ---- Messages ----

asio::awaitable<TwitchEventSubManager::Status> TwitchEventSubManager::handle_message(std::string text) {
  auto handling = handle_text(std::move(text), Source::Session);
  auto handled = co_await std::move(handling);
  if (handled.welcome) {
    // The round's connection needs a strand; the caller may have none.
    auto subscribing = asio::co_spawn(asio::make_strand(m_executor), subscribe_round(), asio::use_awaitable);
    const auto round = co_await std::move(subscribing);
    (void)round;
    const bool live = m_table->with([](const Table& table) { return std::ranges::count(table.slots, Slot::Live) > 0; });
    if (live) emit_connected();
  }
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
      handled.status = handle_welcome(message->payload);
      handled.welcome = handled.status.has_value();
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
  } else if (type == "revocation") {
    handled.status = handle_revocation(message->payload);
  } else {
    log("[TwitchEventSub] Unknown message type: {}", type);
  }
  co_return handled;
}

// "Connected" means the session delivers: it is said once the first
// subscription is live, as the status says, not at the welcome, which a
// session whose subscriptions Twitch cannot yet take also gets.
void TwitchEventSubManager::emit_connected() const {
  emit("twitch_eventsub_connected", Json::object(), "[TwitchEventSub] Emitted connection established event",
       "[TwitchEventSub] Failed to emit connected event: ");
}

void TwitchEventSubManager::store_keepalive(std::uint32_t announced) {
  // Twitch's word bounds a wait of ours: a value far out must neither keep a
  // dead session for days nor end a live one between two keepalives.
  const auto bounded = std::clamp<std::uint32_t>(announced, static_cast<std::uint32_t>(kShortestKeepalive.count()),
                                                 static_cast<std::uint32_t>(kLongestKeepalive.count()));
  store(m_keepalive_seconds, bounded);
}

TwitchEventSubManager::Status TwitchEventSubManager::handle_takeover_welcome(const Json& payload) {
  auto welcome = EventSubWelcomePayload::read_json(payload);
  if (!welcome) return std::unexpected(std::move(welcome.error()));
  store(m_session_id, welcome->session.id);
  store_keepalive(welcome->session.keepalive_timeout_seconds);
  log("[TwitchEventSub] Reconnected, session_id: {}; the subscriptions carried over", welcome->session.id);
  return {};
}

TwitchEventSubManager::Status TwitchEventSubManager::handle_welcome(const Json& payload) {
  auto welcome = EventSubWelcomePayload::read_json(payload);
  if (!welcome) return std::unexpected(std::move(welcome.error()));
  store(m_session_id, welcome->session.id);
  store_keepalive(welcome->session.keepalive_timeout_seconds);
  log("[TwitchEventSub] Session welcome received, session_id: {}", welcome->session.id);
  // A new session starts with nothing: the subscriptions of an earlier one
  // ended with it at Twitch, so only this session's ids are kept.
  store(m_table, Table{std::vector<Slot>(eventsub_subscription_kinds().size(), Slot::Pending)});
  store(m_subscription_ids, std::vector<std::string>{});
  return {};
}

TwitchEventSubManager::Status TwitchEventSubManager::handle_revocation(const Json& payload) {
  if (!payload.is_object()) return std::unexpected(std::string("invalid type: revocation payload, expected map"));
  const auto subscription = payload.find("subscription");
  if (subscription == payload.end()) return std::unexpected(std::string("missing field `subscription`"));
  auto read = EventSubSubscription::read_json(*subscription);
  if (!read) return std::unexpected(std::move(read.error()));
  log("[TwitchEventSub] Twitch revoked the subscription to {} ({}); it delivers nothing more", read->type,
      read->status);
  const auto& kinds = eventsub_subscription_kinds();
  m_table->with([&](Table& table) {
    for (std::size_t i = 0; i < kinds.size() && i < table.slots.size(); ++i) {
      if (kinds[i].type == read->type) table.slots[i] = Slot::Revoked;
    }
  });
  m_subscription_ids->with([&](std::vector<std::string>& ids) { std::erase(ids, read->id); });
  emit(kSubscriptionRevokedEvent, Json{{"status", read->status}, {"type", read->type}},
       "[TwitchEventSub] Told the page of the revocation", "[TwitchEventSub] Failed to emit revocation event: ");
  return {};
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

const std::vector<EventSubSubscriptionKind>& eventsub_subscription_kinds() {
  static const std::vector<EventSubSubscriptionKind> kinds = {
      {"channel.follow", "2", {"broadcaster_user_id", "moderator_user_id"}, "followers"},
      {"channel.subscribe", "1", {"broadcaster_user_id"}, "subscriptions"},
      {"channel.subscription.gift", "1", {"broadcaster_user_id"}, "gift subscriptions"},
      {"channel.cheer", "1", {"broadcaster_user_id"}, "cheers"},
      {"channel.raid", "1", {"to_broadcaster_user_id"}, "raids"},
      {"channel.chat.message", "1", {"broadcaster_user_id", "user_id"}, "chat messages"},
      {"channel.ban", "1", {"broadcaster_user_id"}, "bans"},
      {"channel.unban", "1", {"broadcaster_user_id"}, "unbans"},
      {"stream.online", "1", {"broadcaster_user_id"}, "stream online"},
      {"stream.offline", "1", {"broadcaster_user_id"}, "stream offline"},
  };
  return kinds;
}

std::chrono::milliseconds resubscribe_delay(unsigned tries, double jitter) {
  const unsigned doublings = std::min(tries == 0 ? 0U : tries - 1, 6U);
  const auto base =
      std::min<std::chrono::milliseconds>(kFirstResubscribeDelay * (1U << doublings), kLongestResubscribeDelay);
  const double off = std::clamp(jitter, 0.0, 1.0) * 0.2;
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * (1.0 - off)));
}

asio::awaitable<std::expected<net::HttpResponse, std::string>> TwitchEventSubManager::post_subscription(
    const std::string& body, const std::string& access_token, const std::string& client_id,
    net::HttpConnection* connection) const {
  if (!*m_http_client) co_return std::unexpected(m_http_client->error());
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = m_settings->helix_url + std::string(kSubscriptionsPath);
  request.headers = {
      {"Authorization", "Bearer " + access_token}, {"Client-Id", client_id}, {"Content-Type", "application/json"}};
  request.body = body;
  // One co_await per statement: g++ 12 frees the result of a co_await in a
  // conditional expression twice.
  net::HttpClient::Result answered;
  if (connection) {
    answered = co_await connection->request(std::move(request));
  } else {
    answered = co_await (*m_http_client)->request(std::move(request));
  }
  if (!answered) co_return std::unexpected(std::move(answered.error().message));
  co_return std::move(*answered);
}

asio::awaitable<TwitchEventSubManager::Try> TwitchEventSubManager::try_subscription(
    const EventSubSubscriptionKind& kind, net::HttpConnection& connection) {
  const bool follow = kind.type == "channel.follow";
  const std::string type(kind.type);
  auto refused = [&](std::string text) {
    log("[TwitchEventSub] Failed to subscribe to {}: {}", kind.noun, text);
    return Try{Try::Outcome::Refused, std::nullopt, std::move(text), std::nullopt};
  };
  const auto session_id = copy_of(m_session_id);
  const auto access_token = copy_of(m_access_token);
  const auto user_id = copy_of(m_user_id);
  if (follow && (!session_id || !access_token || !user_id)) {
    co_return refused("Missing session_id, access_token, or user_id");
  }
  if (!user_id) co_return refused("Missing user_id");
  if (!session_id || !access_token) co_return refused("Missing session_id or access_token");
  EventSubSubscriptionRequest request;
  request.type = type;
  request.version = std::string(kind.version);
  for (const auto key : kind.condition_keys) request.condition.emplace(key, *user_id);
  request.transport.session_id = *session_id;
  const auto client_id = copy_of(m_client_id);
  if (!client_id) co_return refused("Client ID not set");
  const std::string body = request.write_text();
  auto answered = co_await post_subscription(body, *access_token, *client_id, &connection);
  if (!answered) {
    // No answer is no word from Twitch: tried again later.
    co_return Try{Try::Outcome::Unavailable, std::nullopt, std::move(answered.error()), std::nullopt};
  }
  if (answered->success()) {
    log("[TwitchEventSub] Successfully subscribed to {}: {}", follow ? std::string("followers") : type, answered->body);
    if (auto id = created_subscription_id(answered->body)) {
      m_subscription_ids->with([&](std::vector<std::string>& ids) { ids.push_back(*id); });
      if (follow) {
        log("[TwitchEventSub] Stored subscription ID: {}", *id);
      } else {
        log("[TwitchEventSub] Stored subscription ID for {}: {}", type, *id);
      }
    }
    co_return Try{Try::Outcome::Created, answered->status, {}, std::nullopt};
  }
  // Twitch's refusals carry {"error", "status", "message"}; another body
  // stands for itself, cut short.
  constexpr std::size_t kLongestReason = 200;
  std::string message = answered->body.substr(0, kLongestReason);
  if (auto parsed = json::parse(answered->body); parsed && parsed->is_object()) {
    if (const auto it = parsed->find("message"); it != parsed->end() && it->is_string())
      message = it->get<std::string>();
  }
  std::string reason = fmt::format("{}: {}", answered->status_text(), message);
  if (answered->status == 409) {
    // A retried request that did reach Twitch: the subscription is there.
    log("[TwitchEventSub] The subscription to {} exists already: {}", type, answered->body);
    co_return Try{Try::Outcome::Exists, answered->status, std::move(reason), std::nullopt};
  }
  if (answered->status == 429) {
    std::optional<std::int64_t> reset;
    if (const auto header = answered->header("Ratelimit-Reset")) {
      std::int64_t seconds = 0;
      const auto* first = header->data();
      const auto* last = first + header->size();
      if (auto [end, ec] = std::from_chars(first, last, seconds); ec == std::errc{} && end == last && seconds > 0) {
        reset = seconds;
      }
    }
    co_return Try{Try::Outcome::RateLimited, answered->status, std::move(reason), reset};
  }
  if (answered->status >= 500)
    co_return Try{Try::Outcome::Unavailable, answered->status, std::move(reason), std::nullopt};
  if (follow) {
    log("[TwitchEventSub] Failed to subscribe to followers: {}", answered->body);
    log("[TwitchEventSub] Failed to subscribe to followers: Subscription failed: {}", answered->body);
  } else {
    log("[TwitchEventSub] Failed to subscribe to {}: {}", type, answered->body);
    log("[TwitchEventSub] Failed to subscribe to {}: Subscription to {} failed: {}", kind.noun, type, answered->body);
  }
  co_return Try{Try::Outcome::Refused, answered->status, std::move(reason), std::nullopt};
}

asio::awaitable<TwitchEventSubManager::RoundResult> TwitchEventSubManager::subscribe_round(
    std::optional<CancellationToken> token) {
  RoundResult round;
  const auto& kinds = eventsub_subscription_kinds();
  if (!*m_http_client) {
    round.held_back = Try{Try::Outcome::Unavailable, std::nullopt, m_http_client->error(), std::nullopt};
    co_return round;
  }
  // The round's requests share one connection.
  net::HttpConnection connection(**m_http_client);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const bool pending =
        m_table->with([&](const Table& table) { return i < table.slots.size() && table.slots[i] == Slot::Pending; });
    if (!pending) continue;
    // A stopped session asks for nothing more: its subscriptions are being deleted.
    if (token && token->triggered()) break;
    auto tried = co_await try_subscription(kinds[i], connection);
    auto settle = [&](Slot slot) {
      m_table->with([&](Table& table) {
        if (i < table.slots.size() && table.slots[i] == Slot::Pending) table.slots[i] = slot;
      });
    };
    switch (tried.outcome) {
      case Try::Outcome::Created:
        ++round.created;
        settle(Slot::Live);
        break;
      case Try::Outcome::Exists:
        settle(Slot::Live);
        break;
      case Try::Outcome::Refused:
        // Twitch's first refusal says most; without one, the first failure.
        if (tried.status && !round.refusal_status) {
          round.refusal_status = tried.status;
          round.refusal_reason = tried.reason;
        } else if (!round.refusal_status && round.refusal_reason.empty()) {
          round.refusal_reason = tried.reason;
        }
        settle(Slot::Refused);
        break;
      case Try::Outcome::RateLimited:
      case Try::Outcome::Unavailable:
        // Twitch says "not now": the rest of the round would hear the same.
        round.held_back = std::move(tried);
        connection.close();
        co_return round;
    }
  }
  connection.close();
  co_return round;
}

void TwitchEventSubManager::schedule_next_try(const RoundResult& round, RetryState& retry, std::size_t pending) const {
  const auto now = m_settings->timer->now();
  std::chrono::milliseconds wait{0};
  std::string why;
  const bool rate_limited = round.held_back && round.held_back->outcome == Try::Outcome::RateLimited;
  const auto system_now = std::chrono::system_clock::now();
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(system_now.time_since_epoch()).count();
  if (rate_limited && round.held_back->reset && *round.held_back->reset > now_seconds) {
    // Twitch names the time its bucket is full again. Its word is bounded
    // in whole seconds before it becomes a time: a value far out must not
    // overflow, and one already past must not make the next try at once.
    const std::int64_t left =
        std::min<std::int64_t>(*round.held_back->reset - now_seconds, kLongestResubscribeDelay.count() + 1);
    const auto reset = std::chrono::system_clock::time_point(std::chrono::seconds(now_seconds + left));
    wait = std::clamp<std::chrono::milliseconds>(std::chrono::ceil<std::chrono::milliseconds>(reset - system_now),
                                                 kFirstResubscribeDelay, kLongestResubscribeDelay);
  } else {
    // No usable reset time (none, unreadable or past): the 429 backs off as
    // a failure to answer does, or the tries would come as fast as the
    // network carries them.
    ++retry.unavailable_tries;
    thread_local std::minstd_rand jitter(std::random_device{}());
    wait = resubscribe_delay(retry.unavailable_tries, std::uniform_real_distribution<double>(0.0, 1.0)(jitter));
  }
  why = rate_limited ? "Twitch's rate limit" : "Twitch could not answer";
  retry.next_try = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
  log("[TwitchEventSub] {} subscriptions not created yet ({}: {}); next try in {} ms", pending, why,
      round.held_back ? round.held_back->reason : std::string("no answer"), wait.count());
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
  auto answered = co_await post_subscription(body, *access_token, *client_id, nullptr);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  if (!answered->success()) {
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
