#include "twitch/eventsub/twitch_events.h"

namespace lumisk {
namespace {

// The chat parts go back to the page with their keys in ascending byte
// order, nested parts included.
template <class T>
Json write_sorted(const T& record) {
  return json::sorted_keys(json::write_record(record));
}

}  // namespace

Json TwitchChatBadge::write_json() const { return write_sorted(*this); }
Json TwitchChatEmote::write_json() const { return write_sorted(*this); }
Json TwitchChatMention::write_json() const { return write_sorted(*this); }
Json TwitchChatCheermote::write_json() const { return write_sorted(*this); }
Json TwitchChatFragment::write_json() const { return write_sorted(*this); }
Json TwitchChatReply::write_json() const { return write_sorted(*this); }

std::string_view tier_label(std::string_view tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace lumisk
