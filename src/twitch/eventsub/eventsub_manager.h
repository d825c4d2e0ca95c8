// The Twitch EventSub session: one manager per started session, kept in the
// shared state `eventsubState`. A copy of the manager shares every cell with
// the one it was copied from (credentials, session id, subscription ids, the
// connected flag, the cancellation token), so the session task works on a
// copy while the commands hold another.
//
// The session task connects to the EventSub WebSocket endpoint, hands each
// text message to handle_message() (the welcome opens the session's table
// of subscriptions, notifications are fanned out to the page), creates the
// table's subscriptions, notices the end of a session (a close, the end of
// the stream, or silence longer than the keepalive the welcome announced plus
// a grace period) and reconnects after a pause that doubles with each failed
// attempt, giving up after five.
//
// Subscriptions that Twitch cannot create now (429, 5xx, no answer) are
// tried again later, at the time its rate limit names or after a back-off
// that doubles from 1 s to 60 s; the back-off outlives a session that Twitch
// closes meanwhile and goes on with the next one. Only Twitch's refusal of
// every subscription (400, 401 after one refresh, 403) ends the session, and
// two such sessions in a row end the task. The page hears of an end of the
// task through "twitch_eventsub_disconnected" with `stopped` true.
//
// Twitch's reconnect message moves a live session to another server without
// losing its subscriptions: the task opens the message's address beside the
// old connection, handles notifications from both (a repeated message id is
// dropped), and closes the old one once the new one's welcome names the
// session's new id. Nothing is subscribed again and nothing is deleted.
//
// Threads: every method may be called from any thread; each cell is locked
// only for one copy in or out, never two at once and never across a wait.
// The session task runs on a strand of its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/http.h"
#include "net/tls.h"
#include "runtime/app_handle.h"
#include "runtime/guarded.h"

namespace lumisk {

namespace asio = boost::asio;

// Where the session goes.
inline constexpr std::string_view kEventSubWebSocketUrl = "wss://eventsub.wss.twitch.tv/ws";
inline constexpr std::string_view kHelixUrl = "https://api.twitch.tv";
// A Helix request that hangs must not hold the frame loop for good: Twitch's
// own budget for a request.
inline constexpr std::chrono::seconds kHelixTimeout{10};
// Twitch closes a session whose subscriptions are not created within 10 s of
// its welcome; the keepalive time-out it announces is 10 s to 600 s, and one
// outside that range is taken as the nearest bound.
inline constexpr std::chrono::seconds kWelcomeKeepalive{10};
inline constexpr std::chrono::seconds kShortestKeepalive{10};
inline constexpr std::chrono::seconds kLongestKeepalive{600};
// Slack on top of the keepalive time-out, for a late keepalive on a busy link.
inline constexpr std::chrono::seconds kKeepaliveGrace{5};
// A connection opened for a reconnect message that sends no welcome in this
// time is dropped; the old connection goes on while it lives.
inline constexpr std::chrono::seconds kSuccessorWelcomeLimit{10};
// The waits before subscriptions that Twitch could not create now are tried
// again: a 5xx or no answer doubles from the first to the longest (with up to
// a fifth less, so that many clients do not come back at once); a 429 waits
// until its Ratelimit-Reset, at most the longest.
inline constexpr std::chrono::seconds kFirstResubscribeDelay{1};
inline constexpr std::chrono::seconds kLongestResubscribeDelay{60};
// Twitch delivers a notification at least once; this many recent message ids
// are remembered to drop a repeat.
inline constexpr std::size_t kRememberedMessageIds = 500;

// Notified once, from any thread; whoever waits learns of it through the hook.
class Wakeup {
 public:
  void notify();
  bool notified() const;
  // Sets what notify() calls; false, with the hook not set, when already notified.
  bool hook(std::function<void()> on_notify);
  void unhook();

 private:
  mutable std::mutex m_mutex;
  bool m_notified = false;
  std::function<void()> m_on_notify;
};

// A one-shot signal shared by its copies: every copy can trigger it and
// watch it, and it stays triggered. Dropping a copy does not trigger it.
class CancellationToken {
 public:
  CancellationToken();
  void trigger() const;
  bool triggered() const;
  // Notifies `wakeup` once the token is triggered (at once when it already is).
  void watch(const std::shared_ptr<Wakeup>& wakeup) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// What the session waits for.
enum class EventSubWait {
  Pause,             // the second after an ended session
  Backoff,           // the delay before the next connection attempt
  Silence,           // the longest time without a frame before a session counts as lost
  Resubscribe,       // the delay before subscriptions Twitch could not create now are tried again
  SuccessorWelcome,  // the longest wait for a reconnect connection's welcome
};

// The session's clock and waits.
class EventSubTimer {
 public:
  virtual ~EventSubTimer() = default;
  // The time the waits are measured against.
  virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
  // Waits `duration`, or less when `wakeup` is notified first: true when the
  // whole time ran out. Called on the session's strand.
  virtual asio::awaitable<bool> wait(EventSubWait kind, std::chrono::milliseconds duration,
                                     std::shared_ptr<Wakeup> wakeup) = 0;
};

// Real time, on steady timers.
std::shared_ptr<EventSubTimer> steady_eventsub_timer();

// What a manager dials and how it waits; the program uses the defaults.
struct EventSubSettings {
  std::string websocket_url{kEventSubWebSocketUrl};
  std::string helix_url{kHelixUrl};
  net::TlsOptions tls;
  std::chrono::milliseconds helix_timeout = kHelixTimeout;
  std::shared_ptr<EventSubTimer> timer;  // none: steady_eventsub_timer()
};

// The message ids of the notifications seen last, oldest first.
class RecentMessageIds {
 public:
  // False when `id` is among the remembered ones; otherwise remembers it.
  bool remember(const std::string& id);

 private:
  std::deque<std::string> m_order;
  std::unordered_set<std::string> m_ids;
};

// The page is asked for a new access token when Twitch refuses a whole
// round of subscriptions with 401.
inline constexpr std::string_view kTokenRefreshNeededEvent = "twitch_token_refresh_needed";
// Twitch ended one subscription ({"type", "status"}); the rest go on.
inline constexpr std::string_view kSubscriptionRevokedEvent = "twitch_eventsub_subscription_revoked";

// The subscriptions every session asks for, in this order.
struct EventSubSubscriptionKind {
  std::string_view type;
  std::string_view version;
  std::vector<std::string_view> condition_keys;  // each with the user's id
  std::string_view noun;                         // in "Failed to subscribe to {noun}: {}"
};
const std::vector<EventSubSubscriptionKind>& eventsub_subscription_kinds();

// The wait before the `tries`-th try (from 1) of subscriptions that Twitch
// could not create for a 5xx or no answer; `jitter` from 0 to 1 takes up to
// a fifth off.
std::chrono::milliseconds resubscribe_delay(unsigned tries, double jitter);

class TwitchEventSubManager {
 public:
  using Status = std::expected<void, std::string>;

  // `new`: the session's cells, an HTTPS client for Helix, and the handle
  // through which events reach the page (absent: nothing is emitted).
  TwitchEventSubManager(std::optional<AppHandle> app, asio::any_io_executor executor, std::string client_id,
                        EventSubSettings settings = {});
  // The program's manager: the application's runtime and the real endpoints.
  static TwitchEventSubManager create(const AppHandle& app, std::string client_id);

  void set_credentials(std::string access_token, std::string user_id);
  bool is_connected() const;
  // The credentials this manager was given are these.
  bool has_credentials(std::string_view access_token, std::string_view user_id) const;

  // Spawns the session task and returns without waiting for a connection.
  Status start();
  // Cancels the session task and deletes the subscriptions it created.
  asio::awaitable<void> stop();
  // DELETE of every remembered subscription, in creation order; then forgets them.
  asio::awaitable<void> cleanup_subscriptions();
  // Triggers the session task's token, if any, and deletes nothing: for a
  // manager that is replaced or dropped, so that its task cannot reconnect.
  void cancel_session();

  // One text message of the session; a welcome also makes one try of its
  // subscriptions.
  asio::awaitable<Status> handle_message(std::string text);
  // Creates one subscription for the current session and remembers its id.
  asio::awaitable<Status> subscribe_to_event(std::string subscription_type, std::string version,
                                             std::map<std::string, std::string> condition);

  std::optional<std::string> session_id() const;
  std::vector<std::string> subscription_ids() const;

 private:
  // Where each subscription of the session's table stands.
  enum class Slot {
    Pending,  // to be created (again)
    Live,     // created, or Twitch already had it (409)
    Refused,  // Twitch refused it (a 4xx other than 409 and 429), or it cannot be asked for
    Revoked,  // Twitch ended it
  };
  // The session's table of subscriptions, one slot per kind, in order.
  struct Table {
    std::vector<Slot> slots;
  };
  // How one try of a subscription ended.
  struct Try {
    enum class Outcome { Created, Exists, RateLimited, Unavailable, Refused };
    Outcome outcome = Outcome::Refused;
    std::optional<unsigned> status;     // Twitch's status, when it answered
    std::string reason;                 // for the log: "503 Service Unavailable: ..."
    std::optional<std::int64_t> reset;  // a 429's Ratelimit-Reset as given: seconds since the epoch
  };
  // What one round over the table's pending slots left behind.
  struct RoundResult {
    std::size_t created = 0;                 // in this round
    std::optional<Try> held_back;            // the 429, 5xx or no answer that ended the round early
    std::optional<unsigned> refusal_status;  // the first refusal's status
    std::string refusal_reason;              // and its reason
  };
  // Across the sessions of one task: what decides the next try.
  struct RetryState {
    unsigned refused_rounds = 0;  // sessions in a row whose every subscription was refused
    bool refresh_asked = false;
    unsigned unavailable_tries = 0;                                 // tries in a row that Twitch could not answer
    std::optional<std::chrono::steady_clock::time_point> next_try;  // of the pending slots
  };
  struct SessionEnd {
    bool refused = false;  // ended because Twitch refused every subscription
    bool live = false;     // had a live subscription
  };

  // Where a text message came from: the session's connection, one opened
  // for a reconnect that has not had its welcome yet, or one being closed.
  enum class Source { Session, Successor, Retiring };
  // What the frame loop must act on after a message.
  struct Handled {
    Status status;
    bool welcome = false;                      // a new session's welcome opened the table
    bool reconnect = false;                    // a reconnect message
    std::optional<std::string> reconnect_url;  // its address, when it gave one
    bool took_over = false;                    // a successor's welcome took the session over
  };

  // Takes its own copy: the manager that start() runs on may go away first.
  static asio::awaitable<void> run_session_task(TwitchEventSubManager self, CancellationToken token);
  asio::awaitable<Status> connect_with_retry(CancellationToken token);
  asio::awaitable<std::expected<SessionEnd, std::string>> connect_websocket(CancellationToken token, RetryState& retry);

  asio::awaitable<Handled> handle_text(std::string text, Source source);
  Status handle_welcome(const Json& payload);
  Status handle_takeover_welcome(const Json& payload);
  Status handle_revocation(const Json& payload);
  asio::awaitable<Status> handle_notification(const std::string& message_id, const Json& payload);
  // One try of every pending slot, in table order, over one connection
  // (awaited on a strand); ends early at the first answer that says "not now".
  // A triggered `token` ends the round before its next request.
  asio::awaitable<RoundResult> subscribe_round(std::optional<CancellationToken> token = std::nullopt);
  // The DELETEs of a stop, in order, over one connection; on a strand.
  asio::awaitable<void> delete_subscriptions(std::vector<std::string> ids, std::string access_token,
                                             std::string client_id) const;
  // Decides when the slots still pending are tried next; logs the try once.
  void schedule_next_try(const RoundResult& round, RetryState& retry, std::size_t pending) const;
  asio::awaitable<Try> try_subscription(const EventSubSubscriptionKind& kind, net::HttpConnection& connection);
  asio::awaitable<std::expected<net::HttpResponse, std::string>> post_subscription(
      const std::string& body, const std::string& access_token, const std::string& client_id,
      net::HttpConnection* connection) const;
  void store_keepalive(std::uint32_t announced);
  void emit_connected() const;
  // Waits `duration` or until `token` triggers: true when the time ran out.
  asio::awaitable<bool> pause(EventSubWait kind, std::chrono::milliseconds duration,
                              const CancellationToken& token) const;
  void emit(std::string_view event, const Json& payload, std::string_view success_line,
            std::string_view failure_format) const;

  // The cells, in the order a manager declares them.
  Shared<std::optional<std::string>> m_session_id;
  Shared<bool> m_connected;
  std::shared_ptr<const std::expected<net::HttpClient, std::string>> m_http_client;
  Shared<std::optional<std::string>> m_access_token;
  Shared<std::optional<std::string>> m_user_id;
  Shared<std::optional<std::string>> m_client_id;
  Shared<std::vector<std::string>> m_subscription_ids;
  std::optional<AppHandle> m_app_handle;
  Shared<std::optional<CancellationToken>> m_cancellation_token;
  // The keepalive time-out that the current session's welcome announced,
  // within its bounds.
  Shared<std::optional<std::uint32_t>> m_keepalive_seconds;
  Shared<RecentMessageIds> m_recent_message_ids;
  Shared<Table> m_table;

  asio::any_io_executor m_executor;
  std::shared_ptr<const EventSubSettings> m_settings;
};

}  // namespace lumisk
