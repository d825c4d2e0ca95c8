/*
 * Turns commands from the page into Twitch graph events. A handler takes its arguments by value,
 * formats a log line where it has one, moves the arguments into an event struct and hands both to
 * `post`, which passes them to the current graph and turns the outcome into a command result. The
 * stream status test is the exception: it emits an application event with a JSON payload and does
 * not call `post`. The handlers keep no state between calls and never suspend. Two tables at the
 * end pair the handlers with their command names and argument names, one for the relayed triggers
 * and one for the tests.
 */
#include "twitch/commands/twitch_graph_commands.h"

#include <algorithm>

#include "graph/events/graph_post.h"
#include "json/text_forms.h"
#include "json/unicode_text.h"
#include "runtime/log.h"
#include "twitch/eventsub/twitch_events.h"

namespace lumisk {
namespace {

// Twitch counts arrive signed from the relay; a negative one counts as none.
std::uint32_t count_of(std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

// The shared last step of the posting handlers. `line` and `failure` are views: the line lives in
// the calling handler's frame, so it is good only until that handler finishes, while the failure
// texts are literals. `event` is taken by value so that a handler can build it in place from moved
// strings.
CommandResult post(const AppHandle& app, std::string_view line, GraphEvent event, std::string_view failure) {
  auto posted = post_to_current_graph(app, line, std::move(event), failure);
  // The error text is moved out of `posted` and becomes the command's error. On success the
  // command answers null, which says only that posting reported no error, not that a node reacted.
  if (!posted) return command_error(std::move(posted.error()));
  return ok_null();
}

// ---- Graph triggers, relayed by the page ----

CommandTask trigger_twitch_follower_graph(AppHandle app, std::string user_name) {
  // The line is built in a statement of its own because the next one moves `user_name` away.
  // Formatted as an argument of `post` it could come after that move, since the order in which
  // arguments are evaluated is unspecified, and the log would then show a moved-from name. The
  // other handlers that log their arguments keep the same order.
  const std::string line = fmt::format("[TwitchGraph] Triggering follower nodes for: {}", user_name);
  co_return post(app, line, TwitchFollower{std::move(user_name)}, "Failed to send Twitch follower event");
}

CommandTask trigger_twitch_subscribe_graph(AppHandle app, std::string user_name, std::string tier, bool is_gift) {
  const std::string line = fmt::format("[TwitchGraph] Triggering subscribe nodes for: {} (tier: {}, gift: {})",
                                       user_name, tier, json::debug_value(is_gift));
  // The tier goes to the graph as the page sent it; nothing here checks it against a list of known
  // tiers.
  co_return post(app, line, TwitchSubscribe{std::move(user_name), std::move(tier), is_gift},
                 "Failed to send Twitch subscribe event");
}

// An anonymous gift comes with no gifter login; it is posted with an empty
// one rather than refused, so the gift still reaches the graphs.
CommandTask trigger_twitch_gift_sub_graph(AppHandle app, std::string gifter_name,
                                          std::optional<std::string> gifter_login, std::uint32_t gift_count,
                                          std::string tier, std::optional<std::uint32_t> cumulative_total,
                                          bool is_anonymous) {
  const std::string line =
      fmt::format("[TwitchGraph] Triggering gift sub nodes: {} gifted {} subs", gifter_name, gift_count);
  // `value_or` copies the login and folds two cases into one: a missing login and an empty one
  // look the same to the graph, so `is_anonymous` is what tells an anonymous gift apart.
  // `cumulative_total` stays optional, so an absent total remains distinct from a total of 0.
  co_return post(app, line,
                 TwitchGiftSub{std::move(gifter_name), gifter_login.value_or(""), gift_count, std::move(tier),
                               cumulative_total, is_anonymous},
                 "Failed to send Twitch gift sub event");
}

CommandTask trigger_twitch_cheer_graph(AppHandle app, std::string user_name, std::int32_t bits, std::string message,
                                       bool is_anonymous) {
  // Clamped once, before both uses, so the log and the event carry the same number: bits of 100
  // stay 100, and -5 becomes 0. A plain cast to unsigned would turn -5 into 4294967291.
  const std::uint32_t count = count_of(bits);
  const std::string line = fmt::format("[TwitchGraph] Triggering cheer nodes for: {} ({} bits, anonymous: {})",
                                       user_name, count, json::debug_value(is_anonymous));
  co_return post(app, line, TwitchCheer{std::move(user_name), count, std::move(message), is_anonymous},
                 "Failed to send Twitch cheer event");
}

CommandTask trigger_twitch_raid_graph(AppHandle app, std::string raider_name, std::int32_t viewers) {
  // The same clamp as for bits: viewers of -1 are logged and posted as 0, and the raid still
  // reaches the graph.
  const std::uint32_t count = count_of(viewers);
  const std::string line = fmt::format("[TwitchGraph] Triggering raid nodes for: {} ({} viewers)", raider_name, count);
  co_return post(app, line, TwitchRaid{std::move(raider_name), count}, "Failed to send Twitch raid event");
}

// The parameters stand in the order of the argument names in this command's table row, and the
// event is filled by position in nearly the same order. With six strings and seven flags side by
// side, two swapped neighbours still compile, so a change here has to be made in the signature,
// the event and the row together.
CommandTask trigger_twitch_chat_graph(AppHandle app, std::string message_id, std::string user_name,
                                      std::string user_login, std::string user_id, std::string message,
                                      std::string message_type, bool is_broadcaster, bool is_moderator,
                                      bool is_subscriber, bool is_vip, bool is_artist, bool is_command,
                                      std::int32_t bits, bool is_reply) {
  const std::uint32_t count = count_of(bits);
  const std::string line =
      fmt::format("[TwitchGraph] Triggering chat nodes for: {} (message: '{}', command: {}, bits: {})", user_name,
                  message, json::debug_value(is_command), count);
  // `count` takes the place of the signed `bits`, between `is_command` and `is_reply`. A message
  // without bits is posted with 0.
  co_return post(app, line,
                 TwitchChat{std::move(message_id), std::move(user_name), std::move(user_login), std::move(user_id),
                            std::move(message), std::move(message_type), is_broadcaster, is_moderator, is_subscriber,
                            is_vip, is_artist, is_command, count, is_reply},
                 "Failed to send Twitch chat event");
}

// Builds the ban event for both the trigger and the test, so the positional order of its ten
// fields is written down once. The user comes first, then the moderator, each as name, id, login.
// The strings share one type, so the compiler does not notice an id passed where a login belongs.
TwitchBan ban_event(std::string user_name, std::string user_id, std::string user_login, std::string moderator_name,
                    std::string moderator_id, std::string moderator_login, std::optional<std::string> reason,
                    bool is_permanent, std::string banned_at, std::optional<std::string> ends_at) {
  return TwitchBan{
      std::move(user_name),    std::move(user_id),         std::move(user_login), std::move(moderator_name),
      std::move(moderator_id), std::move(moderator_login), std::move(reason),     is_permanent,
      std::move(banned_at),    std::move(ends_at)};
}

CommandTask trigger_twitch_ban_graph(AppHandle app, std::string user_name, std::string user_id, std::string user_login,
                                     std::string moderator_name, std::string moderator_id, std::string moderator_login,
                                     std::optional<std::string> reason, bool is_permanent, std::string banned_at,
                                     std::optional<std::string> ends_at) {
  const std::string line = fmt::format("[TwitchGraph] Triggering ban nodes for: {} by {}", user_name, moderator_name);
  // `is_permanent` and `ends_at` are passed on independently: nothing here derives one from the
  // other or checks that they agree.
  co_return post(app, line,
                 ban_event(std::move(user_name), std::move(user_id), std::move(user_login), std::move(moderator_name),
                           std::move(moderator_id), std::move(moderator_login), std::move(reason), is_permanent,
                           std::move(banned_at), std::move(ends_at)),
                 "Failed to send Twitch ban event");
}

// `type` is free text here and reaches the graph unchanged, unlike in the stream status test,
// which maps it to one of two values. The optional details stay optional, so a missing viewer
// count is not turned into 0.
CommandTask trigger_twitch_stream_status_graph(AppHandle app, std::string type, std::string broadcaster_user_name,
                                               std::string broadcaster_user_id, std::string broadcaster_user_login,
                                               std::optional<std::string> title,
                                               std::optional<std::string> category_name,
                                               std::optional<std::int64_t> viewer_count,
                                               std::optional<std::string> started_at) {
  const std::string line =
      fmt::format("[TwitchGraph] Triggering stream status nodes: {} - {}", broadcaster_user_name, type);
  co_return post(app, line,
                 TwitchStreamStatus{std::move(type), std::move(broadcaster_user_name), std::move(broadcaster_user_id),
                                    std::move(broadcaster_user_login), std::move(title), std::move(category_name),
                                    viewer_count, std::move(started_at)},
                 "Failed to send Twitch stream status event");
}

// ---- Tests, called directly ----

CommandTask test_twitch_follower_event(AppHandle app, std::string user_name) {
  // Posts the same event as the follower trigger, but with an empty line in place of the trigger's
  // text. The subscribe, cheer and raid tests do likewise.
  co_return post(app, {}, TwitchFollower{std::move(user_name)}, "Failed to send Twitch follower event");
}

CommandTask test_twitch_subscribe_event(AppHandle app, std::string user_name, std::string tier, bool is_gift) {
  co_return post(app, {}, TwitchSubscribe{std::move(user_name), std::move(tier), is_gift},
                 "Failed to send Twitch subscribe event");
}

CommandTask test_twitch_gift_sub_event(AppHandle app, std::string gifter_name, std::optional<std::string> gifter_login,
                                       std::uint32_t gift_count, std::string tier,
                                       std::optional<std::uint32_t> cumulative_total, bool is_anonymous) {
  // `tier_label` shapes only the log text; the event below carries the raw `tier`, as the
  // trigger's does. The label has to be taken before `tier` is moved.
  const std::string line = fmt::format("[TwitchGraph] Test gift sub event: {} gifted {} {} subs (anonymous: {})",
                                       gifter_name, gift_count, tier_label(tier), json::debug_value(is_anonymous));
  co_return post(app, line,
                 TwitchGiftSub{std::move(gifter_name), gifter_login.value_or(""), gift_count, std::move(tier),
                               cumulative_total, is_anonymous},
                 "Failed to send Twitch gift sub event");
}

// `bits` is already unsigned here, so it goes into the event without the clamp that the cheer
// trigger needs for its signed count. The raid test treats its viewers the same way.
CommandTask test_twitch_cheer_event(AppHandle app, std::string user_name, std::uint32_t bits, std::string message,
                                    bool is_anonymous) {
  co_return post(app, {}, TwitchCheer{std::move(user_name), bits, std::move(message), is_anonymous},
                 "Failed to send Twitch cheer event");
}

CommandTask test_twitch_raid_event(AppHandle app, std::string raider_name, std::uint32_t viewers) {
  co_return post(app, {}, TwitchRaid{std::move(raider_name), viewers}, "Failed to send Twitch raid event");
}

CommandTask test_twitch_ban_event(AppHandle app, std::string user_name, std::string user_id, std::string user_login,
                                  std::string moderator_name, std::string moderator_id, std::string moderator_login,
                                  std::optional<std::string> reason, bool is_permanent, std::string banned_at,
                                  std::optional<std::string> ends_at) {
  // The verb follows `is_permanent` alone: true gives "banned", false gives "timed out", whether
  // or not `ends_at` is set. `reason` is read here before it is moved into the event.
  const std::string line = fmt::format("[TwitchGraph] Test ban event: {} {} by {} (permanent: {}, reason: {})",
                                       is_permanent ? "banned" : "timed out", user_name, moderator_name,
                                       json::debug_value(is_permanent), json::debug_opt_str(reason));
  co_return post(app, line,
                 ban_event(std::move(user_name), std::move(user_id), std::move(user_login), std::move(moderator_name),
                           std::move(moderator_id), std::move(moderator_login), std::move(reason), is_permanent,
                           std::move(banned_at), std::move(ends_at)),
                 "Failed to send Twitch ban event");
}

// The node id only names the node in the log: the event reaches every chat
// node whose filters accept the fixed message.
CommandTask test_twitch_chat_trigger(AppHandle app, std::string node_id) {
  // The log line and the event both draw on these two constants, so what is logged is what the
  // nodes receive.
  static constexpr std::string_view kUser = "TestUser";
  static constexpr std::string_view kMessage = "!hello This is a test message";
  const std::string line =
      fmt::format("[TwitchGraph] Test triggering chat node {} with message: {}: {}", node_id, kUser, kMessage);
  // Fields not named here, such as the broadcaster and moderator flags, `bits` and `is_reply`,
  // take their defaults, so a chat node that filters on one of them may not accept this event.
  // `is_command` is set by hand, not worked out from the leading "!" of the message: if the
  // message changes, the flag must be kept in step. Designated fields must follow the order in
  // which the struct declares them.
  co_return post(app, line,
                 TwitchChat{.message_id = "test-message-123",
                            .user_name = std::string(kUser),
                            .user_login = json::to_lower(kUser),
                            .user_id = "12345",
                            .message = std::string(kMessage),
                            .message_type = "text",
                            .is_command = true},
                 "Failed to send Twitch chat event");
}

// Tests the page's side of a stream change: it emits an application event and posts nothing to the
// graph itself. The broadcaster's id is fixed and the login is derived from the name, which is why
// the command takes neither.
CommandTask test_twitch_stream_status_event(AppHandle app, std::string type, std::string broadcaster_user_name,
                                            std::optional<std::string> title, std::optional<std::string> category_name,
                                            std::optional<std::int64_t> viewer_count,
                                            std::optional<std::string> started_at) {
  log("[TwitchTest] Triggering test stream status event: {} - {}", broadcaster_user_name, type);
  // An exact comparison: only "online" selects the online case. Any other text, "Online" and
  // "live" included, is sent as offline.
  const bool online = type == "online";
  Json payload = Json::object();
  // The payload's word differs from the command's: "online" goes in and "live" comes out. This
  // value and the event name below both follow `online`, so they cannot disagree.
  payload["type"] = online ? "live" : "offline";
  payload["broadcaster_user_name"] = broadcaster_user_name;
  payload["broadcaster_user_id"] = "12345";
  payload["broadcaster_user_login"] = json::to_lower(broadcaster_user_name);
  // Offline payloads leave these keys out altogether, even when the caller supplied values. An
  // online payload has all four, and an absent viewer count is sent as null, not as 0.
  if (online) {
    payload["title"] = optional_text(title);
    payload["category_name"] = optional_text(category_name);
    payload["viewer_count"] = viewer_count ? Json(*viewer_count) : Json(nullptr);
    payload["started_at"] = optional_text(started_at);
  }
  auto sent = app.emit(online ? "twitch_stream_online" : "twitch_stream_offline", json::sorted_keys(payload));
  if (!sent) co_return command_error(std::move(sent.error()));
  co_return ok_null();
}

}  // namespace

// Each row lists the page's argument names in the order of the handler's parameters, leaving out
// the leading `AppHandle`. The names are the page's camelCase forms, so renaming a C++ parameter
// changes nothing for the page, while reordering parameters means reordering the names as well.
std::vector<CommandRow> twitch_graph_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("trigger_twitch_follower_graph", &trigger_twitch_follower_graph, {"userName"}));
  rows.push_back(
      task_command("trigger_twitch_subscribe_graph", &trigger_twitch_subscribe_graph, {"userName", "tier", "isGift"}));
  rows.push_back(task_command("trigger_twitch_gift_sub_graph", &trigger_twitch_gift_sub_graph,
                              {"gifterName", "gifterLogin", "giftCount", "tier", "cumulativeTotal", "isAnonymous"}));
  rows.push_back(task_command("trigger_twitch_cheer_graph", &trigger_twitch_cheer_graph,
                              {"userName", "bits", "message", "isAnonymous"}));
  rows.push_back(task_command("trigger_twitch_raid_graph", &trigger_twitch_raid_graph, {"raiderName", "viewers"}));
  rows.push_back(
      task_command("trigger_twitch_chat_graph", &trigger_twitch_chat_graph,
                   {"messageId", "userName", "userLogin", "userId", "message", "messageType", "isBroadcaster",
                    "isModerator", "isSubscriber", "isVip", "isArtist", "isCommand", "bits", "isReply"}));
  rows.push_back(task_command("trigger_twitch_ban_graph", &trigger_twitch_ban_graph,
                              {"userName", "userId", "userLogin", "moderatorName", "moderatorId", "moderatorLogin",
                               "reason", "isPermanent", "bannedAt", "endsAt"}));
  rows.push_back(task_command("trigger_twitch_stream_status_graph", &trigger_twitch_stream_status_graph,
                              {"type", "broadcasterUserName", "broadcasterUserId", "broadcasterUserLogin", "title",
                               "categoryName", "viewerCount", "startedAt"}));
  return rows;
}

// Kept as a table of its own, so the tests can be registered apart from the triggers. Where a test
// mirrors a trigger's parameters its row repeats the same names in the same order, so a page can
// send one set of arguments to either.
std::vector<CommandRow> twitch_test_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("test_twitch_follower_event", &test_twitch_follower_event, {"userName"}));
  rows.push_back(
      task_command("test_twitch_subscribe_event", &test_twitch_subscribe_event, {"userName", "tier", "isGift"}));
  rows.push_back(task_command("test_twitch_gift_sub_event", &test_twitch_gift_sub_event,
                              {"gifterName", "gifterLogin", "giftCount", "tier", "cumulativeTotal", "isAnonymous"}));
  rows.push_back(task_command("test_twitch_cheer_event", &test_twitch_cheer_event,
                              {"userName", "bits", "message", "isAnonymous"}));
  rows.push_back(task_command("test_twitch_raid_event", &test_twitch_raid_event, {"raiderName", "viewers"}));
  rows.push_back(task_command("test_twitch_ban_event", &test_twitch_ban_event,
                              {"userName", "userId", "userLogin", "moderatorName", "moderatorId", "moderatorLogin",
                               "reason", "isPermanent", "bannedAt", "endsAt"}));
  rows.push_back(task_command("test_twitch_chat_trigger", &test_twitch_chat_trigger, {"nodeId"}));
  // Shorter than the trigger's row: the broadcaster's id and login are missing because the handler
  // supplies them itself.
  rows.push_back(task_command("test_twitch_stream_status_event", &test_twitch_stream_status_event,
                              {"type", "broadcasterUserName", "title", "categoryName", "viewerCount", "startedAt"}));
  return rows;
}

}  // namespace lumisk
