// The chat filter of "twitch-chat-trigger" nodes: whether one chat message
// passes one node's role, cheer, reply and pattern settings. The engine calls
// it for every chat node of an active instance, after the graph lock is
// released (a node's settings are copied out first).
//
// Regular expressions are RE2 (linear time: a pattern pushed with a graph and
// a message typed by anyone on Twitch cannot hang the run task). Each
// (pattern, case flag) is compiled once and kept in a bounded cache; a pattern
// that does not compile never matches.
//
// Thread safety: callable from any thread; the cache has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/executor/graph_event.h"
#include "json/json.h"

namespace lumisk {

// One node's settings, as read from its data ("messagePattern", "matchType",
// "caseSensitive", "userRole", "userNames", "userIds", "includeCheers",
// "includeReplies"); a missing or mistyped key gives the default.
struct ChatTriggerSettings {
  std::optional<std::string> pattern;
  std::string match_type = "contains";
  bool case_sensitive = false;
  std::string user_role = "all";
  // Names for the role "specific". No node data key supplies them, so the
  // engine passes none and that role never matches.
  std::optional<std::vector<std::string>> allowed_users;
  std::optional<std::string> user_names;  // comma-separated
  std::optional<std::string> user_ids;    // comma-separated
  std::optional<bool> include_cheers;
  std::optional<bool> include_replies;

  static ChatTriggerSettings from_node_data(const Json& data);
};

// True when the message passes: role, then cheers, then replies, then the
// pattern. No side effect apart from the regex cache; nothing logged.
// The message and its sender come as the chat event carries them (its id,
// login and message type are not read).
bool matches_chat_trigger(const ChatTriggerSettings& settings, const TwitchChat& message);

// The compiled patterns kept at most (least recently used ones go first).
inline constexpr std::size_t kChatRegexCacheSize = 256;
// How many compiled patterns the cache holds now (for tests).
std::size_t chat_regex_cache_size();

}  // namespace lumisk
