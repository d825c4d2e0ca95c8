/*
 * Turns the event of one EventSub notification into log lines and application events.
 * fan_out_notification() picks a record type and a handler by the subscription type,
 * read_and_fan_out() reads the JSON into that record, and the handler does the rest. Each handler
 * logs first, so the log line appears even without an app handle, and then returns if there is
 * none. Otherwise it builds its payload and sends two events through emit_logged(): a `twitch_...`
 * event, then a `trigger_twitch_..._graph` event. Nothing is kept between notifications, so a
 * repeat that reaches this code is emitted again.
 */
#include "twitch/eventsub/notification_fanout.h"

#include <chrono>
#include <string>

#include "json/text_forms.h"
#include "runtime/log.h"
#include "twitch/eventsub/twitch_events.h"

namespace lumisk {
namespace {

// Used when a gift or cheer record has no user name, in the log line and the payload alike. A name
// that is present but empty is kept as it is.
constexpr std::string_view kAnonymous = "Anonymous";

// One emit with its lines: `success` (none when empty) after a delivered
// event, `failure` followed by the framework's error text otherwise.
void emit_logged(const AppHandle& app, std::string_view event, const Json& payload, const std::string& success,
                 std::string_view failure) {
  // Sorting happens here for both events of a handler, so the order in which a payload is filled
  // does not reach the receiver.
  auto emitted = app.emit(event, json::sorted_keys(payload));
  if (!emitted) {
    // The error ends here: nothing is returned, so the handler goes on to its second event and the
    // notification still counts as handled.
    log("[TwitchEventSub] Failed to emit {}: {}", failure, emitted.error());
  } else if (!success.empty()) {
    // The caller has already formatted this text and it may hold a user's name, so it is passed as
    // a finished line and not as a format string.
    log_line(success);
  }
}

// Compares the whole set id, case included, and stops at the first match; a message without badges
// gives false.
bool has_badge(const TwitchChatMessageEvent& e, std::string_view set_id) {
  for (const auto& badge : e.badges) {
    if (badge.set_id == set_id) return true;
  }
  return false;
}

void follow(const std::optional<AppHandle>& app, const TwitchFollowEvent& e) {
  log("[TwitchEventSub] New follower: {}", e.user_name);
  if (!app) return;
  const Json payload = {{"userName", e.user_name}};
  emit_logged(*app, "twitch_follower", payload,
              fmt::format("[TwitchEventSub] Emitted follower event for: {}", e.user_name), "follower event");
  emit_logged(*app, "trigger_twitch_follower_graph", payload,
              fmt::format("[TwitchEventSub] Emitted graph trigger event for: {}", e.user_name), "graph trigger event");
}

void subscribe(const std::optional<AppHandle>& app, const TwitchSubscribeEvent& e) {
  log("[TwitchEventSub] New subscriber: {} (tier: {})", e.user_name, e.tier);
  if (!app) return;
  const Json payload = {{"userName", e.user_name}, {"tier", e.tier}, {"isGift", e.is_gift}};
  emit_logged(*app, "twitch_subscribe", payload,
              fmt::format("[TwitchEventSub] Emitted subscribe event for: {}", e.user_name), "subscribe event");
  emit_logged(*app, "trigger_twitch_subscribe_graph", payload, {}, "graph subscribe trigger");
}

void gift(const std::optional<AppHandle>& app, const TwitchGiftSubEvent& e) {
  const std::string name = e.user_name.value_or(std::string(kAnonymous));
  log("[TwitchEventSub] Gift subscription: {} gifted {} {} subs (anonymous: {})", name, e.total, tier_label(e.tier),
      json::debug_value(e.is_anonymous));
  if (!app) return;
  // The payload carries the tier as received, while the log line above shows it through
  // tier_label(). A missing cumulative total is sent as an explicit null, so the key is present in
  // every gift event and cannot be mistaken for a total of 0.
  const Json payload = {{"gifterId", optional_text(e.user_id)},
                        {"gifterLogin", optional_text(e.user_login)},
                        {"gifterName", name},
                        {"giftCount", e.total},
                        {"tier", e.tier},
                        {"cumulativeTotal", e.cumulative_total ? Json(*e.cumulative_total) : Json(nullptr)},
                        {"isAnonymous", e.is_anonymous}};
  emit_logged(*app, "twitch_gift_sub", payload, {}, "gift sub event");
  emit_logged(*app, "trigger_twitch_gift_sub_graph", payload, {}, "graph gift sub trigger");
}

void cheer(const std::optional<AppHandle>& app, const TwitchCheerEvent& e) {
  const std::string name = e.user_name.value_or(std::string(kAnonymous));
  log("[TwitchEventSub] New cheer: {} bits from {} (anonymous: {})", e.bits, name, json::debug_value(e.is_anonymous));
  if (!app) return;
  // The name here is already resolved: a cheer of 100 bits without a user name goes out with
  // userName "Anonymous" and bits 100. Receivers should rely on isAnonymous, since the name alone
  // is only text.
  const Json payload = {{"userName", name}, {"bits", e.bits}, {"message", e.message}, {"isAnonymous", e.is_anonymous}};
  emit_logged(*app, "twitch_cheer", payload,
              fmt::format("[TwitchEventSub] Emitted cheer event for: {} ({} bits)", name, e.bits), "cheer event");
  emit_logged(*app, "trigger_twitch_cheer_graph", payload, {}, "graph cheer trigger");
}

void raid(const std::optional<AppHandle>& app, const TwitchRaidEvent& e) {
  log("[TwitchEventSub] New raid: {} raided with {} viewers", e.from_broadcaster_user_name, e.viewers);
  if (!app) return;
  const Json payload = {{"raiderName", e.from_broadcaster_user_name}, {"viewers", e.viewers}};
  emit_logged(
      *app, "twitch_raid", payload,
      fmt::format("[TwitchEventSub] Emitted raid event for: {} ({} viewers)", e.from_broadcaster_user_name, e.viewers),
      "raid event");
  emit_logged(*app, "trigger_twitch_raid_graph", payload, {}, "graph raid trigger");
}

void chat(const std::optional<AppHandle>& app, const TwitchChatMessageEvent& e) {
  log("[TwitchEventSub] New chat message from {}: {}", e.chatter_user_name, e.message.text);
  if (!app) return;
  const bool is_broadcaster = has_badge(e, "broadcaster");
  // The fields common to both chat events. The broadcaster counts as a moderator too: with
  // "broadcaster" as the only badge, isBroadcaster and isModerator are true and isSubscriber is
  // false. isCommand looks at the very first character, so "!hi" is a command and " !hi" is not. A
  // message without a cheer has bits 0.
  Json shared = {{"messageId", e.message_id},
                 {"userName", e.chatter_user_name},
                 {"userLogin", e.chatter_user_login},
                 {"userId", e.chatter_user_id},
                 {"message", e.message.text},
                 {"messageType", e.message_type},
                 {"isBroadcaster", is_broadcaster},
                 {"isModerator", is_broadcaster || has_badge(e, "moderator")},
                 {"isSubscriber", has_badge(e, "subscriber")},
                 {"isVip", has_badge(e, "vip")},
                 {"isArtist", has_badge(e, "artist")},
                 {"isCommand", e.message.text.starts_with('!')},
                 {"bits", e.cheer ? e.cheer->bits : 0U}};
  // This must stay a copy, because `shared` is moved into the trigger payload further down.
  Json display = shared;
  display["color"] = optional_text(e.color);
  // Starting from an array makes a message without badges send [] and not null; the fragments
  // below are built the same way.
  Json badges = Json::array();
  for (const auto& badge : e.badges) badges.push_back(badge.write_json());
  display["badges"] = std::move(badges);
  display["reply"] = e.reply ? e.reply->write_json() : Json(nullptr);
  Json fragments = Json::array();
  for (const auto& fragment : e.message.fragments) fragments.push_back(fragment.write_json());
  display["fragments"] = std::move(fragments);
  emit_logged(*app, "twitch_chat_message", display, {}, "chat message event");
  Json trigger = std::move(shared);
  // The graph event gets only this flag for a reply, and none of the colour, badges, reply record
  // or fragments that the display event carries.
  trigger["isReply"] = e.reply.has_value();
  emit_logged(*app, "trigger_twitch_chat_graph", trigger, {}, "graph chat trigger");
}

// Serves both ban and unban, whose records share these six members; each caller adds its own
// fields to the returned object.
Json moderation_payload(const auto& e) {
  return {{"userName", e.user_name},
          {"userId", e.user_id},
          {"userLogin", e.user_login},
          {"moderatorName", e.moderator_user_name},
          {"moderatorId", e.moderator_user_id},
          {"moderatorLogin", e.moderator_user_login}};
}

void ban(const std::optional<AppHandle>& app, const TwitchBanEvent& e) {
  log("[TwitchEventSub] User {} was {} by {}: {}", e.user_name, e.is_permanent ? "banned" : "timed out",
      e.moderator_user_name, e.reason.value_or("No reason"));
  if (!app) return;
  Json payload = moderation_payload(e);
  // "No reason" appears only in the log line; the payload passes the optional itself through
  // optional_text().
  payload["reason"] = optional_text(e.reason);
  payload["isPermanent"] = e.is_permanent;
  payload["bannedAt"] = e.banned_at;
  payload["endsAt"] = optional_text(e.ends_at);
  emit_logged(*app, "twitch_ban", payload, {}, "ban event");
  emit_logged(*app, "trigger_twitch_ban_graph", payload, {}, "graph ban trigger");
}

void unban(const std::optional<AppHandle>& app, const TwitchUnbanEvent& e) {
  log("[TwitchEventSub] User {} was unbanned by {}", e.user_name, e.moderator_user_name);
  if (!app) return;
  Json payload = moderation_payload(e);
  // The time comes from this machine's clock when the notification is handled, not from the event,
  // so a late delivery gives a later time. It is sent as a string of whole seconds since the
  // epoch, such as "1700000000", whereas a ban's bannedAt is the record's own value.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  payload["unbannedAt"] = std::to_string(now.count());
  emit_logged(*app, "twitch_unban", payload, {}, "unban event");
  emit_logged(*app, "trigger_twitch_unban_graph", payload, {}, "graph unban trigger");
}

void stream_online(const std::optional<AppHandle>& app, const TwitchStreamOnlineEvent& e) {
  log("[TwitchEventSub] Stream went online: {} ({})", e.broadcaster_user_name, e.started_at);
  if (!app) return;
  // Online and offline share one graph event, so `type` is what tells them apart there. Unlike the
  // other payloads, these two use snake_case keys for the broadcaster's fields.
  const Json payload = {{"type", "live"},
                        {"broadcaster_user_name", e.broadcaster_user_name},
                        {"broadcaster_user_id", e.broadcaster_user_id},
                        {"broadcaster_user_login", e.broadcaster_user_login},
                        {"started_at", e.started_at}};
  emit_logged(*app, "twitch_stream_online", payload, {}, "stream online event");
  emit_logged(*app, "trigger_twitch_stream_status_graph", payload, {}, "graph stream status trigger");
}

void stream_offline(const std::optional<AppHandle>& app, const TwitchStreamOfflineEvent& e) {
  log("[TwitchEventSub] Stream went offline: {}", e.broadcaster_user_name);
  if (!app) return;
  // There is no started_at here, so a receiver of the shared graph event must check `type` before
  // reading it.
  const Json payload = {{"type", "offline"},
                        {"broadcaster_user_name", e.broadcaster_user_name},
                        {"broadcaster_user_id", e.broadcaster_user_id},
                        {"broadcaster_user_login", e.broadcaster_user_login}};
  emit_logged(*app, "twitch_stream_offline", payload, {}, "stream offline event");
  emit_logged(*app, "trigger_twitch_stream_status_graph", payload, {}, "graph stream status trigger");
}

// The result tells whether the event could be read as `Record`, not whether anything was
// delivered: it is true even when there is no app handle or an emit failed. An event that cannot
// be read gives false before the handler runs, so nothing is emitted for it.
template <class Record>
bool read_and_fan_out(const std::optional<AppHandle>& app, const Json& event,
                      void (*fan_out)(const std::optional<AppHandle>&, const Record&)) {
  auto record = json::read<Record>(event);
  if (!record) return false;
  fan_out(app, *record);
  return true;
}

}  // namespace

// Types are matched by exact text, and the subscription's version plays no part. A new type needs
// a record, a handler with this signature and a branch here.
bool fan_out_notification(const std::optional<AppHandle>& app, std::string_view subscription_type, const Json& event) {
  if (subscription_type == "channel.follow") return read_and_fan_out<TwitchFollowEvent>(app, event, follow);
  if (subscription_type == "channel.subscribe") return read_and_fan_out<TwitchSubscribeEvent>(app, event, subscribe);
  if (subscription_type == "channel.subscription.gift") return read_and_fan_out<TwitchGiftSubEvent>(app, event, gift);
  if (subscription_type == "channel.cheer") return read_and_fan_out<TwitchCheerEvent>(app, event, cheer);
  if (subscription_type == "channel.raid") return read_and_fan_out<TwitchRaidEvent>(app, event, raid);
  if (subscription_type == "channel.chat.message") return read_and_fan_out<TwitchChatMessageEvent>(app, event, chat);
  if (subscription_type == "channel.ban") return read_and_fan_out<TwitchBanEvent>(app, event, ban);
  if (subscription_type == "channel.unban") return read_and_fan_out<TwitchUnbanEvent>(app, event, unban);
  if (subscription_type == "stream.online") return read_and_fan_out<TwitchStreamOnlineEvent>(app, event, stream_online);
  if (subscription_type == "stream.offline") {
    return read_and_fan_out<TwitchStreamOfflineEvent>(app, event, stream_offline);
  }
  // An unknown type gives the same false as an unreadable event, so the caller cannot tell the two
  // apart by the result.
  return false;
}

}  // namespace lumisk
