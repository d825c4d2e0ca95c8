/*
 * Decides whether a chat message passes one node's settings, and keeps the compiled regular
 * expressions that this needs. Settings are first read from node data into a plain struct; the
 * match then runs the cheap role, cheer and reply tests before it touches the pattern. Just the
 * "regex" match type reaches the cache, which is shared by the whole process and guarded by its
 * own lock. The other match types compare text, folded to lower case unless the node asks for
 * case.
 */
#include "graph/nodes/categories/triggers/twitch_chat_matcher.h"

#include <re2/re2.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "graph/nodes/base/graph_node_executor.h"
#include "json/unicode_text.h"

namespace lumisk {
namespace {

// Compiled program size limit of one pattern; a pattern above it does not
// compile and so never matches.
constexpr std::int64_t kRegexMaxMemory = 1 << 20;

// A least-recently-used cache built from a list for the order and a map for lookup. Both hold the
// same keys, and each map entry points at its key's place in the list, so they must change
// together under the lock. Callers share ownership of a pattern, so evicting it cannot destroy one
// still in use.
class RegexCache {
 public:
  // The compiled pattern, or null when it does not compile (remembered too,
  // so a bad pattern is not compiled again for every message).
  std::shared_ptr<const RE2> get(const std::string& pattern, bool case_sensitive) {
    Key key{pattern, case_sensitive};
    {
      std::lock_guard lock(m_mutex);
      if (auto it = m_entries.find(key); it != m_entries.end()) {
        // Splicing moves the list node without invalidating iterators, so the stored position
        // stays valid.
        m_order.splice(m_order.begin(), m_order, it->second.position);
        return it->second.regex;
      }
    }
    // Compiled outside the lock: another thread's lookups need not wait.
    RE2::Options options;
    options.set_case_sensitive(case_sensitive);
    options.set_log_errors(false);
    options.set_max_mem(kRegexMaxMemory);
    auto compiled = std::make_shared<const RE2>(pattern, options);
    // Null is cached like a real result and stands for a pattern that never matches.
    std::shared_ptr<const RE2> regex = compiled->ok() ? compiled : nullptr;

    std::lock_guard lock(m_mutex);
    // Another thread may have stored the same key during the compile. Inserting again would leave
    // a second list node that no map entry points to.
    if (auto it = m_entries.find(key); it != m_entries.end()) return it->second.regex;
    // Room is made before inserting: at 256 entries one goes, leaving 255, and the new one brings
    // it back to 256. The map entry goes first because its key is read from the list's tail.
    while (m_entries.size() >= kChatRegexCacheSize && !m_order.empty()) {
      m_entries.erase(m_order.back());
      m_order.pop_back();
    }
    m_order.push_front(key);
    m_entries.emplace(std::move(key), Entry{regex, m_order.begin()});
    return regex;
  }

  std::size_t size() {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
  }

 private:
  using Key = std::pair<std::string, bool>;
  struct Entry {
    std::shared_ptr<const RE2> regex;
    std::list<Key>::iterator position;
  };
  std::mutex m_mutex;
  std::list<Key> m_order;  // most recently used first
  std::map<Key, Entry> m_entries;
};

RegexCache& regex_cache() {
  static RegexCache cache;
  return cache;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether one comma-separated entry, trimmed and made comparable by `norm`,
// equals `wanted`; an absent or empty list lets everyone through.
template <class Normalize>
bool listed(const std::optional<std::string>& list, const std::string& wanted, Normalize norm) {
  if (!list || list->empty()) return true;
  // For "Ann, bob" and wanted "bob", the first entry "Ann" fails, four characters are dropped, and
  // " bob" is trimmed and matches. Blank entries are skipped.
  std::string_view rest = *list;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = json::trim_white_space(rest.substr(0, comma));
    if (!entry.empty() && norm(entry) == wanted) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Each role tests its own flag, with no ranking among them; an unknown role admits everyone.
bool role_passes(const ChatTriggerSettings& s, const TwitchChat& m) {
  const std::string& role = s.user_role;
  if (role == "all") return true;
  if (role == "vip") return m.is_vip;
  if (role == "subscriber") return m.is_subscriber;
  if (role == "moderator") return m.is_moderator;
  if (role == "broadcaster") return m.is_broadcaster;
  if (role == "artist") return m.is_artist;
  if (role == "usernames") {
    return listed(s.user_names, json::to_lower(m.user_name), [](std::string_view e) { return json::to_lower(e); });
  }
  if (role == "userids") return listed(s.user_ids, m.user_id, [](std::string_view e) { return std::string(e); });
  if (role == "specific") {
    if (!s.allowed_users) return false;
    for (const auto& name : *s.allowed_users) {
      if (ascii_iequal(name, m.user_name)) return true;
    }
    return false;
  }
  return true;
}

std::string_view without_bang(std::string_view text) {
  if (!text.empty() && text.front() == '!') text.remove_prefix(1);
  return text;
}

}  // namespace

ChatTriggerSettings ChatTriggerSettings::from_node_data(const Json& data) {
  ChatTriggerSettings s;
  s.pattern = data_string(data, "messagePattern");
  if (auto v = data_string(data, "matchType")) s.match_type = std::move(*v);
  s.case_sensitive = data_flag(data, "caseSensitive").value_or(false);
  if (auto v = data_string(data, "userRole")) s.user_role = std::move(*v);
  s.user_names = data_string(data, "userNames");
  s.user_ids = data_string(data, "userIds");
  s.include_cheers = data_flag(data, "includeCheers");
  s.include_replies = data_flag(data, "includeReplies");
  return s;
}

bool matches_chat_trigger(const ChatTriggerSettings& s, const TwitchChat& m) {
  if (!role_passes(s, m)) return false;
  // Unset means no cheer filter, true admits just messages with bits, false just those without.
  // The reply setting works the same way.
  if (s.include_cheers && *s.include_cheers != (m.bits != 0)) return false;
  if (s.include_replies && *s.include_replies != m.is_reply) return false;
  if (!s.pattern || s.pattern->empty()) return true;

  if (s.match_type == "regex") {
    // The pattern keeps its text; lower-casing it would turn \D, \W, \S and
    // \B into their opposites. The case flag does the work instead.
    auto regex = regex_cache().get(*s.pattern, s.case_sensitive);
    return regex != nullptr && RE2::PartialMatch(m.message, *regex);
  }

  // These strings own the folded text that the views below point to, so they must outlive the
  // block that fills them.
  std::string message_folded;
  std::string pattern_folded;
  std::string_view message = m.message;
  std::string_view pattern = *s.pattern;
  if (!s.case_sensitive) {
    message_folded = json::to_lower(message);
    pattern_folded = json::to_lower(pattern);
    message = message_folded;
    pattern = pattern_folded;
  }
  if (s.match_type == "exact") return message == pattern;
  // One leading "!" is ignored on both sides, so the patterns "hello" and "!hello" both match
  // "!hello there".
  if (s.match_type == "command") {
    if (!m.is_command) return false;
    return without_bang(message).starts_with(without_bang(pattern));
  }
  if (s.match_type == "startsWith") return message.starts_with(pattern);
  // Unrecognised match types end up here too and behave like "contains".
  return message.find(pattern) != std::string_view::npos;
}

std::size_t chat_regex_cache_size() { return regex_cache().size(); }

}  // namespace lumisk
