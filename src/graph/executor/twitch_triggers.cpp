// The Twitch trigger kinds: follower, subscribe, gift sub, cheer, raid, chat,
// ban and stream status. Each writes the event and its running totals into
// every matched node of its type, announces it and runs it, one node after
// the other (handle_sequential).
#include "graph/executor/graph_processor.h"
#include "graph/executor/trigger_support.h"
#include "graph/nodes/categories/triggers/twitch_chat_matcher.h"
#include "json/text_forms.h"
#include "json/time_stamps.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::optional_json;

// "[GraphProcessor] Found matching Twitch {words} node: {} in instance: {}".
auto found_line(std::string_view words) {
  // Captures the view, not a copy of the text, so `words` must outlive the returned callback. The
  // callers here pass string literals, which do; a temporary string would leave the view dangling.
  // The same holds for the two helpers below.
  return [words](const std::string& node_id, const std::string& instance_id) {
    log("[GraphProcessor] Found matching Twitch {} node: {} in instance: {}", words, node_id, instance_id);
  };
}

auto emit_failed_line(std::string_view words) {
  return
      [words](const std::string& error) { log("[GraphProcessor] Failed to emit {} trigger event: {}", words, error); };
}

auto none_found_line(std::string_view words) {
  return [words] { log("[GraphProcessor] No active Twitch {} nodes found to trigger", words); };
}

}  // namespace

// The event is taken by value so that it lives in the coroutine's frame. The callbacks below
// capture it by reference and may be called after handle_sequential has suspended and resumed, so
// a reference parameter to a caller's event could dangle by then. The other Twitch handlers rely
// on the same rule.
asio::awaitable<void> GraphProcessor::handle_twitch_follower_event(TwitchFollower e) const {
  // Designated initializers must follow the order in which SequentialTrigger declares its members.
  // This kind sets no accept test of its own; the chat and stream status kinds do.
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch follower event for: {}", e.user_name),
      .node_type = "twitch-follower-trigger",
      .log_found = found_line("follower"),
      .update =
          [&](GraphNode& node) {
            // The new total is worked out from the old field before it is written. A node with
            // followerCount 41 gets 42; one without a usable count starts from 0 and gets 1.
            const std::uint64_t count = count_plus(node, "followerCount", 1);
            node.set_field("lastFollower", e.user_name);
            node.set_field("followerCount", count);
            // Each Twitch handler sets this to true when it updates a node, and none of them sets
            // it back to false.
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with follower: {} (count: {})", node.id, e.user_name, count);
          },
      .event_name = "graph_twitch_follower_triggered",
      .payload =
          [&] {
            // Built from the event alone, so the node's running count is not part of the
            // announcement.
            return Json{{"userName", e.user_name}};
          },
      .log_emit_failed = emit_failed_line("follower"),
      .log_no_match = none_found_line("follower"),
  };
  // The task is made before the co_await, for the reason given in handle_trigger_event. `trigger`
  // is a local of this frame, so it and the event stay alive until the awaited task has finished.
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_subscribe_event(TwitchSubscribe e) const {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch subscribe event for: {} (tier: {}, gift: {})",
                                   e.user_name, e.tier, json::debug_value(e.is_gift)),
      .node_type = "twitch-subscribe-trigger",
      .log_found = found_line("subscribe"),
      .update =
          [&](GraphNode& node) {
            // A gifted subscription counts like any other: `is_gift` is stored and announced but
            // does not change the step of 1.
            const std::uint64_t count = count_plus(node, "subscriberCount", 1);
            node.set_field("lastSubscriber", e.user_name);
            node.set_field("subscriberTier", e.tier);
            node.set_field("isGift", e.is_gift);
            node.set_field("subscriberCount", count);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with subscriber: {} (tier: {}, count: {})", node.id, e.user_name,
                e.tier, count);
          },
      .event_name = "graph_twitch_subscribe_triggered",
      .payload =
          [&] {
            // The tier goes out under "tier" but is stored in the node as "subscriberTier", so
            // renaming one key does not rename the other.
            return Json{{"userName", e.user_name}, {"tier", e.tier}, {"isGift", e.is_gift}};
          },
      .log_emit_failed = emit_failed_line("subscribe"),
      .log_no_match = none_found_line("subscribe"),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_gift_sub_event(TwitchGiftSub e) const {
  // Turns a missing total into JSON null. The node and the payload both use it, so an event
  // without a total overwrites the previous gifter's number in the node instead of leaving it
  // there.
  const auto cumulative = [&] { return e.cumulative_total ? Json(*e.cumulative_total) : Json(nullptr); };
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Twitch gift sub event: {} gifted {} subs (tier: {}, anonymous: {})",
                      e.gifter_name, e.gift_count, e.tier, json::debug_value(e.is_anonymous)),
      .node_type = "twitch-gift-sub-trigger",
      .log_found = found_line("gift sub"),
      .update =
          [&](GraphNode& node) {
            // Grows by the number of subs in the gift, not by one per event: a stored total of 10
            // and a gift of 5 give 15. count_plus stops at the 64-bit maximum instead of wrapping.
            const std::uint64_t total = count_plus(node, "totalGiftsReceived", e.gift_count);
            node.set_field("lastGifter", e.gifter_name);
            node.set_field("lastGifterLogin", e.gifter_login);
            // Holds this gift alone and is overwritten by the next one; the sum over all gifts is
            // in totalGiftsReceived.
            node.set_field("giftCount", e.gift_count);
            node.set_field("giftTier", e.tier);
            node.set_field("cumulativeGifts", cumulative());
            node.set_field("isAnonymousGift", e.is_anonymous);
            node.set_field("totalGiftsReceived", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated gift sub node {} with gifter: {} (count: {}, total received: {})", node.id,
                e.gifter_name, e.gift_count, total);
          },
      .event_name = "graph_twitch_gift_sub_triggered",
      .payload =
          [&] {
            // Several keys differ from the node's fields for the same value: "tier" is giftTier
            // there, "cumulativeTotal" is cumulativeGifts and "isAnonymous" is isAnonymousGift.
            // Readers of the event and readers of the node depend on different names.
            return Json{{"gifterName", e.gifter_name},     {"gifterLogin", e.gifter_login},
                        {"giftCount", e.gift_count},       {"tier", e.tier},
                        {"cumulativeTotal", cumulative()}, {"isAnonymous", e.is_anonymous}};
          },
      .log_emit_failed = emit_failed_line("gift sub"),
      .log_no_match = none_found_line("gift sub"),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_cheer_event(TwitchCheer e) const {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch cheer event: {} bits from {} (anonymous: {})",
                                   e.bits, e.user_name, json::debug_value(e.is_anonymous)),
      .node_type = "twitch-cheer-trigger",
      .log_found = found_line("cheer"),
      .update =
          [&](GraphNode& node) {
            // Adds the bits of this cheer, so a stored total of 250 and a cheer of 100 give 350,
            // while bitsAmount becomes 100.
            const std::uint64_t total = count_plus(node, "totalBits", e.bits);
            node.set_field("lastCheerer", e.user_name);
            node.set_field("bitsAmount", e.bits);
            node.set_field("cheerMessage", e.message);
            // The flag is stored beside the name; the handler does not blank or replace
            // `user_name` for an anonymous cheer.
            node.set_field("isAnonymous", e.is_anonymous);
            node.set_field("totalBits", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with cheer: {} bits from {} (total: {})", node.id, e.bits,
                e.user_name, total);
          },
      .event_name = "graph_twitch_cheer_triggered",
      .payload =
          [&] {
            // Uses the short names "bits" and "message" where the node has bitsAmount and
            // cheerMessage, and leaves out the running total.
            return Json{
                {"userName", e.user_name}, {"bits", e.bits}, {"message", e.message}, {"isAnonymous", e.is_anonymous}};
          },
      .log_emit_failed = emit_failed_line("cheer"),
      .log_no_match = none_found_line("cheer"),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_raid_event(TwitchRaid e) const {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch raid event: {} raided with {} viewers",
                                   e.raider_name, e.viewers),
      .node_type = "twitch-raid-trigger",
      .log_found = found_line("raid"),
      .update =
          [&](GraphNode& node) {
            // Counts raids, not viewers: a raid with 300 viewers raises totalRaids by 1 and sets
            // raidViewers to 300, replacing the figure of the raid before.
            const std::uint64_t total = count_plus(node, "totalRaids", 1);
            node.set_field("lastRaider", e.raider_name);
            node.set_field("raidViewers", e.viewers);
            node.set_field("totalRaids", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with raid: {} ({} viewers, total raids: {})", node.id, e.raider_name,
                e.viewers, total);
          },
      .event_name = "graph_twitch_raid_triggered",
      .payload =
          [&] {
            // The viewer count is "viewers" here and raidViewers in the node.
            return Json{{"raiderName", e.raider_name}, {"viewers", e.viewers}};
          },
      .log_emit_failed = emit_failed_line("raid"),
      .log_no_match = none_found_line("raid"),
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_chat_event(TwitchChat e) const {
  // The matcher (a regular expression among its tests) runs after the graph
  // lock is released, on a copy of each node's settings; the decisions run
  // within handle_sequential, while `e` lives.
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch chat event: {}: {}", e.user_name, e.message),
      .node_type = "twitch-chat-trigger",
      .accepts_unlocked = [&e](const GraphNode& node) -> std::function<bool()> {
        // The outer call reads the node and the inner one no longer needs it. The match is
        // therefore decided on the settings as they were when the outer call ran, and a later edit
        // of the node does not change that decision.
        return [&e, settings = ChatTriggerSettings::from_node_data(node.data)] {
          return matches_chat_trigger(settings, e);
        };
      },
      .log_found = found_line("chat"),
      .update =
          [&](GraphNode& node) {
            // Each node keeps its own count, so two nodes that match the same message both go up
            // by 1.
            const std::uint64_t count = count_plus(node, "matchCount", 1);
            node.set_field("lastMessage", e.message);
            node.set_field("lastUser", e.user_name);
            node.set_field("matchCount", count);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated chat node {} with message from {}: '{}' (matches: {})", node.id, e.user_name,
                e.message, count);
          },
      .event_name = "graph_twitch_chat_triggered",
      .payload =
          [&] {
            // Carries the message id, the command flag and the bits, which the update above does
            // not store in the node. A node that needs them cannot read them from its fields.
            return Json{{"messageId", e.message_id},
                        {"userName", e.user_name},
                        {"message", e.message},
                        {"isCommand", e.is_command},
                        {"bits", e.bits}};
          },
      .log_emit_failed = emit_failed_line("chat"),
      .log_no_match = [&] { log("[GraphProcessor] No matching Twitch chat nodes found for message: {}", e.message); },
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

// Handles permanent bans and timeouts alike; `is_permanent` picks the wording of the log lines and
// which total is raised.
asio::awaitable<void> GraphProcessor::handle_twitch_ban_event(TwitchBan e) const {
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Twitch ban event: {} {} by {} (permanent: {}, reason: {})",
                      e.is_permanent ? "banned" : "timed out", e.user_name, e.moderator_name,
                      json::debug_value(e.is_permanent), json::debug_opt_str(e.reason)),
      .node_type = "twitch-ban-trigger",
      .log_found =
          [](const std::string& node_id, const std::string& instance_id) {
            // Worded without the "matching" that found_line would put in, which is why the shared
            // helper is not used here.
            log("[GraphProcessor] Found Twitch ban node: {} in instance: {}", node_id, instance_id);
          },
      .update =
          [&](GraphNode& node) {
            node.set_field("lastBannedUser", e.user_name);
            node.set_field("lastBannedUserId", e.user_id);
            node.set_field("lastBannedUserLogin", e.user_login);
            node.set_field("moderatorName", e.moderator_name);
            node.set_field("moderatorId", e.moderator_id);
            node.set_field("moderatorLogin", e.moderator_login);
            // With no reason in the event the field is left as it was, not cleared; the payload
            // sends null in that case. The end time below is treated the same way.
            if (e.reason) node.set_field("reason", *e.reason);
            node.set_field("isPermanent", e.is_permanent);
            node.set_field("bannedAt", e.banned_at);
            if (e.ends_at) node.set_field("endsAt", *e.ends_at);
            // One key serves both the read and the write, so exactly one total moves per event.
            // With totalBans 3 and totalTimeouts 7, a timeout leaves 3 and makes the other 8.
            const std::string_view total_key = e.is_permanent ? "totalBans" : "totalTimeouts";
            node.set_field(total_key, count_plus(node, total_key, 1));
            node.set_field("isConnected", true);
            // Both totals are read back from the node after the write, so the line shows the
            // raised one. A total that was never written shows as 0.
            log("[GraphProcessor] Updated ban node {} with {} action by {}: {} (total bans: {}, total timeouts: {})",
                node.id, e.is_permanent ? "ban" : "timeout", e.moderator_name, e.user_name,
                node.get_field_as_u64("totalBans").value_or(0), node.get_field_as_u64("totalTimeouts").value_or(0));
          },
      .event_name = "graph_twitch_ban_triggered",
      .payload =
          [&] {
            // An absent reason or end time is sent as null, so a listener finds the same set of
            // keys for bans and timeouts.
            return Json{{"userName", e.user_name},           {"userId", e.user_id},
                        {"userLogin", e.user_login},         {"moderatorName", e.moderator_name},
                        {"moderatorId", e.moderator_id},     {"moderatorLogin", e.moderator_login},
                        {"reason", optional_json(e.reason)}, {"isPermanent", e.is_permanent},
                        {"bannedAt", e.banned_at},           {"endsAt", optional_json(e.ends_at)}};
          },
      .log_emit_failed = emit_failed_line("ban"),
      .log_no_match = [] { log("[GraphProcessor] No Twitch ban trigger nodes found"); },
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

asio::awaitable<void> GraphProcessor::handle_twitch_stream_status_event(TwitchStreamStatus e) const {
  // Only the exact text "live" counts as live. Any other type takes the offline branch of the
  // update, even if it is not the text "offline".
  const bool live = e.stream_type == "live";
  // The setting of the node the scan just accepted, for its found line.
  std::string accepted_setting;
  const auto viewers = [&] { return e.viewer_count ? Json(*e.viewer_count) : Json(nullptr); };
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch stream status event: {} - {}",
                                   e.broadcaster_user_name, e.stream_type),
      .node_type = "twitch-online-trigger",
      .accepts =
          [&](const GraphNode& node) {
            // A node without a readable setting behaves as if set to "online".
            std::string setting = node.get_field_as_string("triggerType").value_or("online");
            // The setting "both" accepts any stream type. "online" needs "live" and "offline"
            // needs exactly "offline", so a type that is neither reaches only the "both" nodes. An
            // unknown setting matches nothing.
            const bool matches = setting == "both" || (setting == "online" && live) ||
                                 (setting == "offline" && e.stream_type == "offline");
            // Comes after the comparisons because the move empties `setting`. It also runs for
            // rejected nodes, so log_found must be called for an accepted node before the next
            // node is tested, or it would print the wrong setting.
            accepted_setting = std::move(setting);
            return matches;
          },
      .log_found =
          [&](const std::string& node_id, const std::string& instance_id) {
            log("[GraphProcessor] Found matching Twitch stream status node: {} in instance: {} (trigger: {})", node_id,
                instance_id, accepted_setting);
          },
      .update =
          [&](GraphNode& node) {
            node.set_field("streamStatus", live ? "online" : "offline");
            if (live) {
              // While live, a detail the event does not carry keeps its stored value, so a status
              // event without a title does not erase a known one.
              if (e.title) node.set_field("streamTitle", *e.title);
              if (e.category_name) node.set_field("streamCategory", *e.category_name);
              if (e.viewer_count) node.set_field("viewerCount", *e.viewer_count);
            } else {
              // Going offline resets the three details whatever the event holds, so the node does
              // not go on showing the ended stream's title, category and viewers.
              node.set_field("streamTitle", "");
              node.set_field("streamCategory", "");
              node.set_field("viewerCount", 0);
            }
            // The time of this update, not a time from the event. It is taken anew for each node,
            // so two nodes updated by one event can carry slightly different stamps.
            node.set_field("lastStatusChange", rfc3339_utc_now());
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated stream status node {} with status: {} (title: {}, category: {}, viewers: {})",
                node.id, e.stream_type, json::debug_opt_str(e.title), json::debug_opt_str(e.category_name),
                json::debug_opt(e.viewer_count));
          },
      .event_name = "graph_twitch_stream_status_triggered",
      .payload =
          [&] {
            // Sends the raw stream type, so listeners see "live" where the node's streamStatus
            // says "online". Missing details are null here, even when the node keeps an older
            // value.
            return Json{{"status", e.stream_type},
                        {"broadcasterName", e.broadcaster_user_name},
                        {"title", optional_json(e.title)},
                        {"category", optional_json(e.category_name)},
                        {"viewerCount", viewers()}};
          },
      .log_emit_failed = emit_failed_line("stream status"),
      .log_no_match =
          [&] {
            log("[GraphProcessor] No matching Twitch stream status trigger nodes found for status: {}", e.stream_type);
          },
  };
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
