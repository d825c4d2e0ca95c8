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

}  // namespace lumisk
