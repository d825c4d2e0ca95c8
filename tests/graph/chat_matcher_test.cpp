// The chat filter of "twitch-chat-trigger" nodes: one table of messages
// against node settings, read from node data as the engine reads them.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "graph/nodes/categories/triggers/twitch_chat_matcher.h"

namespace lumisk {
namespace {

// Each row of the table pairs node data with a chat message and the expected verdict; the
// parameterized test reads the data into settings, asks the matcher, and compares. Messages come
// from said(), which fills in a fixed sender, so a row spells out only what it changes. The two
// ChatMatcherRegex tests skip node data and fill ChatTriggerSettings directly, because they are
// about the compiled patterns that calls share: how many are kept, and whether several threads can
// match at once.
struct ChatCase {
  std::string name;
  // gtest finds this friend by argument-dependent lookup and prints the row's name with a failure.
  // The suite is instantiated without a name generator, so the test's own name ends in the row's
  // index and this text is what tells rows apart.
  friend void PrintTo(const ChatCase& c, std::ostream* os) { *os << c.name; }
  Json settings;  // node data
  TwitchChat message;
  bool matches;
};

// The sender is Alice with id 456 in every row that does not change it. Rows on names and ids
// depend on these values, so a change here can flip their verdicts.
TwitchChat said(std::string text) {
  TwitchChat m;
  m.message = std::move(text);
  m.user_name = "Alice";
  m.user_login = "alice";
  m.user_id = "456";
  return m;
}

// The change runs after the defaults are in place, so it can override them. With m.user_name =
// "BOB" the login stays "alice" and the id "456", which shows that the user name list is compared
// with the name.
template <class F>
TwitchChat said(std::string text, F&& change) {
  TwitchChat m = said(std::move(text));
  change(m);
  return m;
}

class ChatMatcher : public ::testing::TestWithParam<ChatCase> {};

TEST_P(ChatMatcher, Decides) {
  const auto& c = GetParam();
  // Reading the node data is part of what is tested: the row with matchType "Exact" passes only if
  // the unknown spelling is accepted and ends up as a contains search.
  EXPECT_EQ(matches_chat_trigger(ChatTriggerSettings::from_node_data(c.settings), c.message), c.matches);
}

const auto as_command = [](TwitchChat& m) { m.is_command = true; };

// Settings a row leaves out take their defaults. The list " Alice ,, bob" splits into three parts,
// the empty one is dropped, and the trimmed "bob" equals "BOB" once case is folded. Ids are
// compared whole: "45" begins "456" and is still refused. The includeCheers setting has three
// states: true requires bits, false refuses them, and the string "true" counts as not set. A regex
// that cannot be compiled gives no match instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Graph, ChatMatcher,
    ::testing::Values(
        ChatCase{"NoSettingsMatchEverything", Json::object(), said("anything"), true},
        ChatCase{"DataNotAnObjectUsesDefaults", Json::array(), said("anything"), true},
        ChatCase{"CommandStripsOneBangEachSide", Json{{"matchType", "command"}, {"messagePattern", "!Hello"}},
                 said("!hello world", as_command), true},
        ChatCase{"CommandNeedsTheCommandFlag", Json{{"matchType", "command"}, {"messagePattern", "!Hello"}},
                 said("!hello world"), false},
        ChatCase{"CommandWithoutBangInMessage", Json{{"matchType", "command"}, {"messagePattern", "!hi"}},
                 said("hi there", as_command), true},
        ChatCase{"UserNamesTrimmedSkippedAndCaseFolded",
                 Json{{"userRole", "usernames"}, {"userNames", " Alice ,, bob"}},
                 said("x", [](TwitchChat& m) { m.user_name = "BOB"; }), true},
        ChatCase{"UserNamesOtherSender", Json{{"userRole", "usernames"}, {"userNames", " Alice ,, bob"}},
                 said("x", [](TwitchChat& m) { m.user_name = "Carol"; }), false},
        ChatCase{"UserNamesEmptyListLetsEveryoneThrough", Json{{"userRole", "usernames"}, {"userNames", ""}}, said("x"),
                 true},
        ChatCase{"UserNamesUnicodeCaseFolding", Json{{"userRole", "usernames"}, {"userNames", "ÉMILE"}},
                 said("x", [](TwitchChat& m) { m.user_name = "émile"; }), true},
        ChatCase{"UserIdsExactAfterTrim", Json{{"userRole", "userids"}, {"userIds", "123 , 456"}}, said("x"), true},
        ChatCase{"UserIdsNoPrefixMatch", Json{{"userRole", "userids"}, {"userIds", "123 , 456"}},
                 said("x", [](TwitchChat& m) { m.user_id = "45"; }), false},
        ChatCase{"SpecificNeverMatches", Json{{"userRole", "specific"}, {"userNames", "Alice"}}, said("x"), false},
        ChatCase{"ModeratorRoleNeedsTheFlag", Json{{"userRole", "moderator"}}, said("x"), false},
        ChatCase{"VipRole", Json{{"userRole", "vip"}}, said("x", [](TwitchChat& m) { m.is_vip = true; }), true},
        ChatCase{"UnknownRolePasses", Json{{"userRole", "Moderator"}}, said("x"), true},
        ChatCase{"IncludeCheersTrueNeedsBits", Json{{"includeCheers", true}}, said("x"), false},
        ChatCase{"IncludeCheersFalseRefusesBits", Json{{"includeCheers", false}},
                 said("x", [](TwitchChat& m) { m.bits = 100; }), false},
        ChatCase{"IncludeCheersNotAFlagIsAbsent", Json{{"includeCheers", "true"}}, said("x"), true},
        ChatCase{"IncludeRepliesTrueNeedsReply", Json{{"includeReplies", true}}, said("x"), false},
        ChatCase{"SpecificNeverMatchesEvenWithoutPattern", Json{{"userRole", "specific"}}, said("x"), false},
        ChatCase{"ExactWithCapitalIsContains", Json{{"matchType", "Exact"}, {"messagePattern", "ell"}}, said("hello"),
                 true},
        ChatCase{"ExactWholeMessage", Json{{"matchType", "exact"}, {"messagePattern", "ell"}}, said("hello"), false},
        ChatCase{"StartsWithFoldsCase", Json{{"matchType", "startsWith"}, {"messagePattern", "Hello"}},
                 said("hello world"), true},
        ChatCase{"StartsWithCaseSensitive",
                 Json{{"matchType", "startsWith"}, {"messagePattern", "Hello"}, {"caseSensitive", true}},
                 said("hello world"), false},
        ChatCase{"ContainsUnicodeFolding", Json{{"messagePattern", "STRASSE ÖL"}}, said("die strasse öl"), true},
        ChatCase{"RegexClassEscapeKeepsItsMeaning", Json{{"matchType", "regex"}, {"messagePattern", R"(^\D+$)"}},
                 said("abc"), true},
        ChatCase{"RegexClassEscapeRefusesDigits", Json{{"matchType", "regex"}, {"messagePattern", R"(^\D+$)"}},
                 said("123"), false},
        ChatCase{"RegexIgnoresCaseByFlag", Json{{"matchType", "regex"}, {"messagePattern", "^HI"}}, said("hi there"),
                 true},
        ChatCase{"RegexCaseSensitive", Json{{"matchType", "regex"}, {"messagePattern", "^HI"}, {"caseSensitive", true}},
                 said("hi there"), false},
        ChatCase{"RegexMatchesAnywhere", Json{{"matchType", "regex"}, {"messagePattern", "wor"}}, said("hello world"),
                 true},
        ChatCase{"RegexInvalidNeverMatches", Json{{"matchType", "regex"}, {"messagePattern", "(["}}, said("(["), false},
        ChatCase{"RegexBackreferenceIsInvalid", Json{{"matchType", "regex"}, {"messagePattern", R"((a)\1)"}},
                 said("aa"), false},
        ChatCase{"EmptyPatternMatches", Json{{"matchType", "exact"}, {"messagePattern", ""}}, said("anything"), true},
        ChatCase{"RoleCheckedBeforePattern", Json{{"userRole", "broadcaster"}, {"messagePattern", "x"}}, said("x"),
                 false}));

// A pattern that backtracking engines take exponential time over is matched
// in linear time; and every distinct pattern pushed with the graphs cannot
// grow the cache without bound.
TEST(ChatMatcherRegex, CatastrophicPatternAndBoundedCache) {
  ChatTriggerSettings s;
  s.match_type = "regex";
  s.pattern = "^(a+)+$";
  TwitchChat m;
  // The closing "!" makes the anchored pattern fail after 5000 matching letters. A backtracking
  // engine would then try every way to divide the letters between the inner and outer repeat
  // before giving up.
  m.message = std::string(5000, 'a') + "!";
  EXPECT_FALSE(matches_chat_trigger(s, m));

  // Every pattern is new, and the loop goes 50 past the limit, so the last rounds ask for patterns
  // when the cache has no room for all of them. They must still match: round 7 looks for "p7"
  // inside "xp7x".
  for (std::size_t i = 0; i < kChatRegexCacheSize + 50; ++i) {
    s.pattern = "p" + std::to_string(i);
    m.message = "xp" + std::to_string(i) + "x";
    ASSERT_TRUE(matches_chat_trigger(s, m)) << i;
  }
  // Only the upper bound is checked, which leaves open how many entries are dropped at a time.
  EXPECT_LE(chat_regex_cache_size(), kChatRegexCacheSize);
}

TEST(ChatMatcherRegex, ConcurrentMatchersAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The index t is copied because the loop changes it while threads start. The counter is taken
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      ChatTriggerSettings s;
      s.match_type = "regex";
      TwitchChat m;
      for (int i = 0; i < 500; ++i) {
        // Neighbouring threads ask for the same patterns one step apart, so one often needs a
        // pattern that another has just requested. With 500 rounds over 300 patterns, thread 0
        // comes back to n0 at round 300 and meets patterns used before.
        s.pattern = "^n" + std::to_string((i + t) % 300) + "$";
        m.message = "n" + std::to_string((i + t) % 300);
        if (!matches_chat_trigger(s, m)) ++wrong;
      }
    });
  }
  // Joining comes before the counter is read, so every mismatch is in it; destroying a thread that
  // was not joined would also end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace lumisk
