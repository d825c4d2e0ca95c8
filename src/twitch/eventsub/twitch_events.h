// The records that a notification's `event` is read into, one per
// subscription type, by the strict reader's rules (unknown keys skipped,
// every non-optional member required, the positional array form accepted).
// The chat message's part records are also written back out, as objects
// with their keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

// The struct passes itself to json::Record, so the base can reach json_name and json_fields at
// compile time, with no virtual call. All seven members are plain strings and so required: a
// follow that lacks one does not read, and fan_out_notification returns false for it.
struct TwitchFollowEvent : json::Record<TwitchFollowEvent> {
  std::string user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string followed_at;

  static constexpr std::string_view json_name = "TwitchFollowEvent";
  // Ties each JSON key to its member. A member left out of this list is neither read nor written,
  // and renaming a member leaves its key as it was, because the key is a text of its own.
  static constexpr auto json_fields() {
    using T = TwitchFollowEvent;
    // The positional array form has no keys to go by, so the order of this list matters: a field
    // put in the middle shifts the ones after it.
    return std::tuple{json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("followed_at", &T::followed_at)};
  }
};

struct TwitchSubscribeEvent : json::Record<TwitchSubscribeEvent> {
  std::string user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  // Held as the text that arrives, such as "1000". tier_label turns "2000" into "Tier 2" and
  // "3000" into "Tier 3"; other text, an empty one included, becomes "Tier 1".
  std::string tier;
  // The initialiser only gives a fresh record a defined value. The key is required, so an event
  // without it fails to read instead of counting as not gifted.
  bool is_gift = false;

  static constexpr std::string_view json_name = "TwitchSubscribeEvent";
  static constexpr auto json_fields() {
    using T = TwitchSubscribeEvent;
    return std::tuple{json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("tier", &T::tier),
                      json::field("is_gift", &T::is_gift)};
  }
};

// An anonymous gift names no gifter: Twitch sends the three user members as
// null, so they are optional here.
struct TwitchGiftSubEvent : json::Record<TwitchGiftSubEvent> {
  // Test each optional before use, not is_anonymous: nothing in this record ties the two together,
  // so a name can be absent while the flag is false.
  std::optional<std::string> user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::uint32_t total = 0;
  std::string tier;
  std::optional<std::uint32_t> cumulative_total;
  bool is_anonymous = false;

  static constexpr std::string_view json_name = "TwitchGiftSubEvent";
  static constexpr auto json_fields() {
    using T = TwitchGiftSubEvent;
    return std::tuple{json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("total", &T::total),
                      json::field("tier", &T::tier),
                      json::field("cumulative_total", &T::cumulative_total),
                      json::field("is_anonymous", &T::is_anonymous)};
  }
};

// The three user members are optional as in the gift record, but message and bits are required
// even when the cheer is anonymous.
struct TwitchCheerEvent : json::Record<TwitchCheerEvent> {
  bool is_anonymous = false;
  std::optional<std::string> user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string message;
  std::uint32_t bits = 0;

  static constexpr std::string_view json_name = "TwitchCheerEvent";
  static constexpr auto json_fields() {
    using T = TwitchCheerEvent;
    // The flag leads here and closes the list in the gift record, so the positional forms of the
    // two do not line up: the first entry is a boolean in this one and the user's id in the other.
    return std::tuple{json::field("is_anonymous", &T::is_anonymous),
                      json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("message", &T::message),
                      json::field("bits", &T::bits)};
  }
};

// The one event record with two channels and no plain broadcaster_user_ members. Code that handles
// several events by those names needs a branch of its own for a raid, with the choice between
// from_ and to_ made there.
struct TwitchRaidEvent : json::Record<TwitchRaidEvent> {
  std::string from_broadcaster_user_id, from_broadcaster_user_login, from_broadcaster_user_name;
  std::string to_broadcaster_user_id, to_broadcaster_user_login, to_broadcaster_user_name;
  std::uint32_t viewers = 0;

  static constexpr std::string_view json_name = "TwitchRaidEvent";
  static constexpr auto json_fields() {
    using T = TwitchRaidEvent;
    return std::tuple{json::field("from_broadcaster_user_id", &T::from_broadcaster_user_id),
                      json::field("from_broadcaster_user_login", &T::from_broadcaster_user_login),
                      json::field("from_broadcaster_user_name", &T::from_broadcaster_user_name),
                      json::field("to_broadcaster_user_id", &T::to_broadcaster_user_id),
                      json::field("to_broadcaster_user_login", &T::to_broadcaster_user_login),
                      json::field("to_broadcaster_user_name", &T::to_broadcaster_user_name),
                      json::field("viewers", &T::viewers)};
  }
};

// Covers both a ban with an end and one without. An object of this shape would read as
// TwitchUnbanEvent too, since unknown keys are skipped and all nine of that record's keys are
// here, so the subscription type has to choose the record.
struct TwitchBanEvent : json::Record<TwitchBanEvent> {
  std::string user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string moderator_user_id, moderator_user_login, moderator_user_name;
  // No reason and an empty reason stay apart: optional_text writes the first as null and the
  // second as "".
  std::optional<std::string> reason;
  std::string banned_at;
  // Nothing in the record makes ends_at and is_permanent agree, so code that shows an end must
  // test this optional even when the flag is false.
  std::optional<std::string> ends_at;
  bool is_permanent = false;

  static constexpr std::string_view json_name = "TwitchBanEvent";
  static constexpr auto json_fields() {
    using T = TwitchBanEvent;
    return std::tuple{json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("moderator_user_id", &T::moderator_user_id),
                      json::field("moderator_user_login", &T::moderator_user_login),
                      json::field("moderator_user_name", &T::moderator_user_name),
                      json::field("reason", &T::reason),
                      json::field("banned_at", &T::banned_at),
                      json::field("ends_at", &T::ends_at),
                      json::field("is_permanent", &T::is_permanent)};
  }
};

struct TwitchUnbanEvent : json::Record<TwitchUnbanEvent> {
  std::string user_id, user_login, user_name;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string moderator_user_id, moderator_user_login, moderator_user_name;

  static constexpr std::string_view json_name = "TwitchUnbanEvent";
  static constexpr auto json_fields() {
    using T = TwitchUnbanEvent;
    return std::tuple{json::field("user_id", &T::user_id),
                      json::field("user_login", &T::user_login),
                      json::field("user_name", &T::user_name),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("moderator_user_id", &T::moderator_user_id),
                      json::field("moderator_user_login", &T::moderator_user_login),
                      json::field("moderator_user_name", &T::moderator_user_name)};
  }
};

struct TwitchStreamOnlineEvent : json::Record<TwitchStreamOnlineEvent> {
  std::string id;
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string type;
  std::string started_at;

  static constexpr std::string_view json_name = "TwitchStreamOnlineEvent";
  static constexpr auto json_fields() {
    using T = TwitchStreamOnlineEvent;
    return std::tuple{json::field("id", &T::id),
                      json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("type", &T::type),
                      json::field("started_at", &T::started_at)};
  }
};

// Has only the broadcaster's three members, all of which the follow, subscribe and ban records
// hold as well. An object of one of those would read as this record, so a successful read does not
// prove the type.
struct TwitchStreamOfflineEvent : json::Record<TwitchStreamOfflineEvent> {
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;

  static constexpr std::string_view json_name = "TwitchStreamOfflineEvent";
  static constexpr auto json_fields() {
    using T = TwitchStreamOfflineEvent;
    return std::tuple{json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name)};
  }
};

// ---- The chat message and its parts ----

struct TwitchChatBadge : json::Record<TwitchChatBadge> {
  std::string set_id, id, info;

  static constexpr std::string_view json_name = "TwitchChatBadge";
  static constexpr auto json_fields() {
    using T = TwitchChatBadge;
    return std::tuple{json::field("set_id", &T::set_id), json::field("id", &T::id), json::field("info", &T::info)};
  }
  // Built by write_sorted: the record is written from json_fields and its keys are then sorted, so
  // set_id, id, info comes out as id, info, set_id.
  Json write_json() const;
};

struct TwitchChatEmote : json::Record<TwitchChatEmote> {
  std::string id, emote_set_id, owner_id;
  std::vector<std::string> format;

  static constexpr std::string_view json_name = "TwitchChatEmote";
  static constexpr auto json_fields() {
    using T = TwitchChatEmote;
    return std::tuple{json::field("id", &T::id), json::field("emote_set_id", &T::emote_set_id),
                      json::field("owner_id", &T::owner_id), json::field("format", &T::format)};
  }
  Json write_json() const;
};

struct TwitchChatMention : json::Record<TwitchChatMention> {
  std::string user_id, user_name, user_login;

  static constexpr std::string_view json_name = "TwitchChatMention";
  static constexpr auto json_fields() {
    using T = TwitchChatMention;
    // The name comes before the login here, the reverse of the event records above, so in the
    // positional form ["1", "Ann", "ann"] the middle text is user_name.
    return std::tuple{json::field("user_id", &T::user_id), json::field("user_name", &T::user_name),
                      json::field("user_login", &T::user_login)};
  }
  Json write_json() const;
};

struct TwitchChatCheermote : json::Record<TwitchChatCheermote> {
  std::string prefix;
  std::uint32_t bits = 0;
  // A number here, unlike the text tier of the subscription and gift records, so tier_label, which
  // compares texts such as "2000", does not fit it.
  std::uint32_t tier = 0;

  static constexpr std::string_view json_name = "TwitchChatCheermote";
  static constexpr auto json_fields() {
    using T = TwitchChatCheermote;
    return std::tuple{json::field("prefix", &T::prefix), json::field("bits", &T::bits), json::field("tier", &T::tier)};
  }
  Json write_json() const;
};

// One piece of a message. type is free text and is not matched against the three optional parts,
// so code must test the part it wants to use and not rely on type alone.
struct TwitchChatFragment : json::Record<TwitchChatFragment> {
  std::string type, text;
  std::optional<TwitchChatCheermote> cheermote;
  std::optional<TwitchChatEmote> emote;
  std::optional<TwitchChatMention> mention;

  static constexpr std::string_view json_name = "TwitchChatFragment";
  static constexpr auto json_fields() {
    using T = TwitchChatFragment;
    return std::tuple{json::field("type", &T::type), json::field("text", &T::text),
                      json::field("cheermote", &T::cheermote), json::field("emote", &T::emote),
                      json::field("mention", &T::mention)};
  }
  // The sort runs on the finished JSON, so keys inside cheermote, emote and mention are ordered as
  // well; the outer keys follow the order cheermote, emote, mention, text, type.
  Json write_json() const;
};

// Declares no write_json, so sorted output is had from its fragments, one by one, and not from the
// message as a whole.
struct TwitchChatMessage : json::Record<TwitchChatMessage> {
  std::string text;
  std::vector<TwitchChatFragment> fragments;

  static constexpr std::string_view json_name = "TwitchChatMessage";
  static constexpr auto json_fields() {
    using T = TwitchChatMessage;
    return std::tuple{json::field("text", &T::text), json::field("fragments", &T::fragments)};
  }
};

// Only the amount: who cheered is found in the chatter members of the event around it, while
// TwitchCheerEvent names its own user. The bits key is required, so an empty object does not read.
struct TwitchChatCheer : json::Record<TwitchChatCheer> {
  std::uint32_t bits = 0;

  static constexpr std::string_view json_name = "TwitchChatCheer";
  static constexpr auto json_fields() { return std::tuple{json::field("bits", &TwitchChatCheer::bits)}; }
};

// All nine texts are required once a reply is present; a message that answers nothing is expressed
// by the event's optional reply, not by empty texts here.
struct TwitchChatReply : json::Record<TwitchChatReply> {
  std::string parent_message_id, parent_message_body, parent_user_id, parent_user_name, parent_user_login;
  std::string thread_message_id, thread_user_id, thread_user_name, thread_user_login;

  static constexpr std::string_view json_name = "TwitchChatReply";
  static constexpr auto json_fields() {
    using T = TwitchChatReply;
    return std::tuple{json::field("parent_message_id", &T::parent_message_id),
                      json::field("parent_message_body", &T::parent_message_body),
                      json::field("parent_user_id", &T::parent_user_id),
                      json::field("parent_user_name", &T::parent_user_name),
                      json::field("parent_user_login", &T::parent_user_login),
                      json::field("thread_message_id", &T::thread_message_id),
                      json::field("thread_user_id", &T::thread_user_id),
                      json::field("thread_user_name", &T::thread_user_name),
                      json::field("thread_user_login", &T::thread_user_login)};
  }
  // Sorting moves parent_message_body ahead of parent_message_id, and each login ahead of its
  // name.
  Json write_json() const;
};

// The widest record: it holds the parts above by value, so they have to be defined before it. The
// sender is named by chatter_user_ members, not by user_ as in the follow or cheer records.
struct TwitchChatMessageEvent : json::Record<TwitchChatMessageEvent> {
  std::string broadcaster_user_id, broadcaster_user_login, broadcaster_user_name;
  std::string chatter_user_id, chatter_user_login, chatter_user_name;
  std::string message_id;
  TwitchChatMessage message;
  // An empty text is a present value, not an absent one, so a test of the optional alone does not
  // prove there is a colour to use.
  std::optional<std::string> color;
  std::vector<TwitchChatBadge> badges;
  std::string message_type;
  // Absent means the message carried no cheer object, which a plain number could not tell from 0
  // bits.
  std::optional<TwitchChatCheer> cheer;
  std::optional<TwitchChatReply> reply;
  std::optional<std::string> channel_points_custom_reward_id;

  static constexpr std::string_view json_name = "TwitchChatMessageEvent";
  static constexpr auto json_fields() {
    using T = TwitchChatMessageEvent;
    return std::tuple{json::field("broadcaster_user_id", &T::broadcaster_user_id),
                      json::field("broadcaster_user_login", &T::broadcaster_user_login),
                      json::field("broadcaster_user_name", &T::broadcaster_user_name),
                      json::field("chatter_user_id", &T::chatter_user_id),
                      json::field("chatter_user_login", &T::chatter_user_login),
                      json::field("chatter_user_name", &T::chatter_user_name),
                      json::field("message_id", &T::message_id),
                      json::field("message", &T::message),
                      json::field("color", &T::color),
                      json::field("badges", &T::badges),
                      json::field("message_type", &T::message_type),
                      json::field("cheer", &T::cheer),
                      json::field("reply", &T::reply),
                      json::field("channel_points_custom_reward_id", &T::channel_points_custom_reward_id)};
  }
};

// A subscription tier as the events and logs name it ("Tier 1" for "1000"
// and for anything Twitch may add).
std::string_view tier_label(std::string_view tier);
// A text that may be absent, as JSON: the text or null.
Json optional_text(const std::optional<std::string>& value);

}  // namespace lumisk
