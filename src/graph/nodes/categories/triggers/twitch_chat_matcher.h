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

// What the filter reads of one message and its sender.
struct ChatMessageFacts {
  std::string message;
  std::string user_name;
  std::string user_login;  // not read
  std::string user_id;
  bool is_broadcaster = false;
  bool is_moderator = false;
  bool is_subscriber = false;
  bool is_vip = false;
  bool is_artist = false;
  bool is_command = false;
  bool is_reply = false;
  std::uint32_t bits = 0;
};

// True when the message passes: role, then cheers, then replies, then the
// pattern. No side effect apart from the regex cache; nothing logged.
bool matches_chat_trigger(const ChatTriggerSettings& settings, const ChatMessageFacts& message);

// The compiled patterns kept at most (least recently used ones go first).
inline constexpr std::size_t kChatRegexCacheSize = 256;
// How many compiled patterns the cache holds now (for tests).
std::size_t chat_regex_cache_size();

}  // namespace lumisk
