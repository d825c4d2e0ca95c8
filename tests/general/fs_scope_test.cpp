// The file-system scope: what a grant lets the page read, the glob patterns it
// is built of, and the grants file that carries it into the next run.
#include "runtime/fs_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <limits>
#include <thread>

#include "support/row_name.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

namespace fs = std::filesystem;
using fs_scope_detail::decode_grants;
using fs_scope_detail::encode_grants;
using fs_scope_detail::escape_pattern;
using fs_scope_detail::pattern_matches;
using test::TempDir;

// Checks path patterns and the grants encoding by themselves first, then the scope that rests on
// both. The scope tests work on a real folder tree with symbolic links: they build an FsScope on a
// data folder, grant or revoke, and ask is_allowed. Grants are saved as they are made, so a test
// can decode the file while the scope lives, or build a second scope on the same folder to stand
// for the next run. The numbers in expected and damaged files are put together here by hand, which
// keeps those checks independent of the encoder.
std::string u64_le(std::uint64_t v) {
  std::string out;
  // Lowest byte first: 258 becomes 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::expected<fs_scope_detail::DecodedGrants, std::string> decode(const std::string& bytes) {
  // The span is a view of the caller's string and is used just for this call; the cast is needed
  // because the decoder takes unsigned bytes.
  return decode_grants(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string read_bytes(const fs::path& path) {
  // A file that cannot be opened gives an empty string, which decode refuses, so a missing grants
  // file shows up as a failed decode and not as an empty list.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- glob patterns ------------------------------------------------------

struct MatchRow {
  const char* name;
  const char* pattern;
  const char* path;
  // The expected answer for the whole path: a pattern that fits just the beginning, as "/a/b" does
  // for "/a/bc", counts as no match.
  bool matches;
};

class PatternMatch : public ::testing::TestWithParam<MatchRow> {};

TEST_P(PatternMatch, Matches) {
  // The matcher is given plain text, so none of these paths has to exist.
  const auto& row = GetParam();
  EXPECT_EQ(pattern_matches(row.pattern, row.path), row.matches) << row.pattern << " ~ " << row.path;
}

INSTANTIATE_TEST_SUITE_P(
    Globs, PatternMatch,
    ::testing::Values(
        MatchRow{.name = "literal", .pattern = "/a/b", .path = "/a/b", .matches = true},
        MatchRow{.name = "literal_other", .pattern = "/a/b", .path = "/a/c", .matches = false},
        MatchRow{.name = "literal_is_not_prefix", .pattern = "/a/b", .path = "/a/bc", .matches = false},
        MatchRow{.name = "recursive_covers_the_folder", .pattern = "/a/**", .path = "/a", .matches = true},
        MatchRow{.name = "recursive_covers_depth", .pattern = "/a/**", .path = "/a/b/c/d", .matches = true},
        MatchRow{.name = "recursive_not_a_sibling", .pattern = "/a/**", .path = "/ab/c", .matches = false},
        MatchRow{.name = "recursive_inside", .pattern = "/a/**/c", .path = "/a/c", .matches = true},
        MatchRow{.name = "recursive_inside_deep", .pattern = "/a/**/c", .path = "/a/x/y/c", .matches = true},
        MatchRow{.name = "star_one_component", .pattern = "/a/*", .path = "/a/b", .matches = true},
        MatchRow{.name = "star_stops_at_slash", .pattern = "/a/*", .path = "/a/b/c", .matches = false},
        MatchRow{.name = "star_matches_dot_files", .pattern = "/a/*", .path = "/a/.hidden", .matches = true},
        MatchRow{.name = "question_one_byte", .pattern = "/a/?", .path = "/a/b", .matches = true},
        MatchRow{.name = "question_not_two", .pattern = "/a/?", .path = "/a/bc", .matches = false},
        MatchRow{.name = "class_range", .pattern = "/a/[b-d]", .path = "/a/c", .matches = true},
        MatchRow{.name = "class_negated", .pattern = "/a/[!b-d]", .path = "/a/c", .matches = false},
        MatchRow{.name = "escaped_star", .pattern = "/a/[*]", .path = "/a/*", .matches = true},
        MatchRow{.name = "escaped_star_is_literal", .pattern = "/a/[*]", .path = "/a/x", .matches = false},
        MatchRow{.name = "escaped_bracket", .pattern = "/a/[[]x[]]", .path = "/a/[x]", .matches = true},
        MatchRow{.name = "unterminated_class_matches_nothing", .pattern = "/a/[b", .path = "/a/[b", .matches = false},
        MatchRow{.name = "relative_never_matches_absolute", .pattern = "a/**", .path = "/a/b", .matches = false},
        MatchRow{.name = "root_recursive", .pattern = "/**", .path = "/etc/passwd", .matches = true},
        MatchRow{.name = "many_stars_stay_fast",
                 .pattern = "/*a*a*a*a*a*a*a*a*a*b",
                 .path = "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                 .matches = false}),
    test::RowName{});

TEST(EscapePattern, EveryPatternCharacterIsTakenLiterally) {
  const std::string weird = "/m/a*b?c[d]e{f,g}h!i\\j";
  const std::string escaped = escape_pattern(weird);
  // Stars, question marks, brackets and braces are each wrapped in a class of their own. The
  // comma, the exclamation mark and the backslash stay bare, as they are ordinary characters
  // outside a class or brace.
  EXPECT_EQ(escaped, "/m/a[*]b[?]c[[]d[]]e[{]f,g[}]h!i\\j");
  EXPECT_TRUE(pattern_matches(escaped, weird));
  // Differs from the original in one place, X for the star. It would match if the star had kept
  // its meaning.
  EXPECT_FALSE(pattern_matches(escaped, "/m/aXb?c[d]e{f,g}h!i\\j"));
  // Unescaped, "[ab]" is a class that fits "a"; escaped, it fits just the four characters
  // themselves.
  EXPECT_FALSE(pattern_matches(escape_pattern("/m/[ab]"), "/m/a"));
}

// ---- the grants file ----------------------------------------------------

TEST(GrantsFile, EncodesBothListsInTheirOrder) {
  const std::string bytes = encode_grants({"/a", "/a/**"}, {"/f"});
  // Each list is a count followed by its entries, and each entry is a length followed by its
  // bytes, with no terminators. Here that makes 8 + (8 + 2) + (8 + 5) for the allowed list and 8 +
  // (8 + 2) for the forbidden one, 49 bytes in all.
  const std::string expected = u64_le(2) + u64_le(2) + "/a" + u64_le(5) + "/a/**" + u64_le(1) + u64_le(2) + "/f";
  EXPECT_EQ(bytes, expected);
  auto back = decode(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->allowed, (std::vector<std::string>{"/a", "/a/**"}));
  EXPECT_EQ(back->forbidden, std::vector<std::string>{"/f"});
}

struct CorruptRow {
  const char* name;
  // Rows built with u64_le contain zero bytes, so the length has to come from the string object
  // and not from a terminator.
  std::string bytes;
};

class CorruptGrants : public ::testing::TestWithParam<CorruptRow> {};

TEST_P(CorruptGrants, IsRejectedWithoutAllocatingTheCount) {
  // A count or length is checked against the bytes left before anything is
  // sized from it, so these fail at once instead of throwing bad_alloc.
  auto decoded = decode(GetParam().bytes);
  // Any error will do; the wording is left open.
  EXPECT_FALSE(decoded.has_value());
}

// Each row breaks one thing the decoder relies on. With "huge_count" the count cannot possibly fit
// the eight bytes that follow. "forbidden_list_missing" ends after an empty allowed list, though
// the second count is required even when it is zero. In "invalid_utf8" the byte C3 opens a
// two-byte sequence that 28 cannot continue. "trailing_bytes" holds two complete lists, and the
// one byte left over is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Grants, CorruptGrants,
    ::testing::Values(CorruptRow{"empty", ""}, CorruptRow{"short_count", "\x01\x00\x00"},
                      CorruptRow{"huge_count", u64_le(std::numeric_limits<std::uint64_t>::max()) + u64_le(0)},
                      CorruptRow{"count_beyond_file", u64_le(1u << 30) + u64_le(1)},
                      CorruptRow{"huge_length", u64_le(1) + u64_le(std::numeric_limits<std::uint64_t>::max()) + "x"},
                      CorruptRow{"length_beyond_file", u64_le(1) + u64_le(10) + "abc" + u64_le(0)},
                      CorruptRow{"forbidden_list_missing", u64_le(0)},
                      CorruptRow{"invalid_utf8", u64_le(1) + u64_le(2) + "\xC3\x28" + u64_le(0)},
                      CorruptRow{"trailing_bytes", u64_le(0) + u64_le(0) + "x"}),
    test::RowName{});

// ---- the scope ----------------------------------------------------------

class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Later checks compare resolved
    // paths and pattern lists with paths built on root, so root has to be free of links.
    root = fs::canonical(m_tmp.path());
    // Just named, not created. Tests that need a prepared grants file make the folder themselves;
    // in the others the scope has to cope with its absence.
    data = root / "data";
    granted = root / "granted";
    outside = root / "outside";
    fs::create_directories(granted / "sub");
    fs::create_directories(outside);
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before a test looks at them.
    std::ofstream(granted / "a.txt") << "a";
    std::ofstream(granted / "sub" / "deep.txt") << "d";
    std::ofstream(outside / "secret.txt") << "s";
    // Two links in opposite directions: this one lies inside the granted folder and leads out, the
    // next lies outside it and leads in. Access has to follow where a path ends, not where it
    // starts.
    fs::create_directory_symlink(outside, granted / "link_out");
    fs::create_directory_symlink(granted / "sub", root / "link_in");
  }

  TempDir m_tmp;
  fs::path root, data, granted, outside;
};

// One question to a scope that has been granted the folder "granted" and nothing else.
struct ScopeRow {
  const char* name;
  std::string path;  // relative to the test's root; "/..." is taken as it stands
  bool allowed;
};

TEST_F(Scope, GrantedFolderTable) {
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
  // Paths are judged after dots and links are worked out: "granted/./sub/../a.txt" ends at
  // granted/a.txt and is allowed, while "granted/../outside/secret.txt" starts well and ends
  // outside. A file that does not exist yet is allowed if its place is covered.
  const std::vector<ScopeRow> rows = {
      {.name = "the_folder", .path = "granted", .allowed = true},
      {.name = "a_file", .path = "granted/a.txt", .allowed = true},
      {.name = "a_sub_folder_file", .path = "granted/sub/deep.txt", .allowed = true},
      {.name = "a_file_not_there_yet", .path = "granted/sub/new.txt", .allowed = true},
      {.name = "a_dot_segment_inside", .path = "granted/./sub/../a.txt", .allowed = true},
      {.name = "dot_dot_out", .path = "granted/../outside/secret.txt", .allowed = false},
      {.name = "dot_dot_far_out", .path = "granted/../../../../etc/passwd", .allowed = false},
      {.name = "symlink_leading_out", .path = "granted/link_out/secret.txt", .allowed = false},
      {.name = "symlink_leading_in", .path = "link_in/deep.txt", .allowed = true},
      {.name = "a_sibling_with_the_prefix", .path = "granted2/x", .allowed = false},
      {.name = "outside", .path = "outside/secret.txt", .allowed = false},
      {.name = "the_root", .path = "/", .allowed = false},
      {.name = "etc", .path = "/etc/passwd", .allowed = false},
      {.name = "empty", .path = "", .allowed = false},
  };
  // The sibling folder exists, so its refusal comes from the pattern and not from a missing
  // parent. A plain text prefix test would let it through.
  fs::create_directories(root / "granted2");
  for (const auto& row : rows) {
    // The empty path is kept apart because root / "" would name the root folder, which is another
    // question.
    const fs::path path = row.path.empty()          ? fs::path()
                          : row.path.front() == '/' ? fs::path(row.path)
                                                    : root / row.path;
    EXPECT_EQ(scope.is_allowed(path), row.allowed) << row.name << ": " << path;
  }
}

TEST_F(Scope, ResolveGivesThePathToOpen) {
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
  // The answer is the real location, granted/sub/deep.txt, not the name that was asked for.
  // Opening this result reaches the file that was checked, without passing through the link again.
  EXPECT_EQ(scope.resolve(root / "link_in" / "deep.txt"), granted / "sub" / "deep.txt");
  // The link lies in the granted folder but its target does not, so there is no path to hand out.
  EXPECT_EQ(scope.resolve(granted / "link_out" / "secret.txt"), std::nullopt);
}

TEST_F(Scope, GrantIsLiteralForPatternCharactersInFolderNames) {
  // A legal folder name made of pattern characters. Taken as a pattern, "[1]" would fit a bare 1
  // and miss this very folder, so the grant works just when the name is escaped.
  const fs::path weird = root / "we*ird[1]{a,b}?";
  const fs::path lookalike = root / "weXird1a";
  fs::create_directories(weird);
  fs::create_directories(lookalike);
  std::ofstream(weird / "f") << "f";
  std::ofstream(lookalike / "f") << "f";
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_directory(weird.string()).has_value());
  EXPECT_TRUE(scope.is_allowed(weird / "f"));
  EXPECT_FALSE(scope.is_allowed(lookalike / "f"));
}

TEST_F(Scope, FolderGrantedBeforeItExistsTakesEffectOnceCreated) {
  // Reached through a symbolic link, so only the pattern built on the nearest
  // existing ancestor's resolved form can match the later reads.
  fs::create_directory_symlink(granted, root / "alias");
  // The nearest ancestor that exists at the time of the grant is root/alias, which resolves to
  // granted. The useful pattern is therefore built on granted/later/models, before that folder is
  // there.
  const fs::path later = root / "alias" / "later" / "models";
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_directory(later.string()).has_value());
  // Created after the grant and with no further call to the scope, so the patterns already held
  // must be enough.
  fs::create_directories(later);
  std::ofstream(later / "m.json") << "{}";
  EXPECT_TRUE(scope.is_allowed(later / "m.json"));
  EXPECT_TRUE(scope.is_allowed(granted / "later" / "models" / "m.json"));
  // The grant stops at "models": the parent folder, created along the way, is not opened with it.
  EXPECT_FALSE(scope.is_allowed(granted / "later" / "other.json"));
}

TEST_F(Scope, TheGrantsFileIsNeverReadable) {
  FsScope scope(data);
  // Even with its own folder, or everything, granted.
  ASSERT_TRUE(scope.allow_directory(data.string()).has_value());
  ASSERT_TRUE(scope.allow_directory("/").has_value());
  std::ofstream(data / "other") << "o";
  // The control for the refusals below: the folder really is readable, so what is refused is
  // refused for being the grants file.
  EXPECT_TRUE(scope.is_allowed(data / "other"));
  EXPECT_FALSE(scope.is_allowed(scope.grants_file()));
  // The same file by a detour with dots, then the name with ".tmp" added, which is refused
  // although this test does not create it.
  EXPECT_FALSE(scope.is_allowed(data / ".." / "data" / ".persisted-scope"));
  EXPECT_FALSE(scope.is_allowed(data / ".persisted-scope.tmp"));
  fs::create_directory_symlink(data, granted / "data_link");
  EXPECT_FALSE(scope.is_allowed(granted / "data_link" / ".persisted-scope"));
  // A hard link is a second name for the same file, and no resolving of paths leads from it to the
  // first name. The refusal has to rest on the identity of the file. The grants above have already
  // saved the file, so there is something to link to.
  ASSERT_EQ(::link(scope.grants_file().c_str(), (granted / "hard").c_str()), 0);
  EXPECT_FALSE(scope.is_allowed(granted / "hard"));
}

// A file grant opens neither what lies beside or below the file nor the folder that holds it, so a
// picked file does not reveal a listing.
TEST_F(Scope, AllowFileGrantsOnlyThatFile) {
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_file((granted / "a.txt").string()).has_value());
  EXPECT_TRUE(scope.is_allowed(granted / "a.txt"));
  EXPECT_FALSE(scope.is_allowed(granted / "sub" / "deep.txt"));
  EXPECT_FALSE(scope.is_allowed(granted));
}

TEST_F(Scope, GrantingTwiceKeepsOnePatternEach) {
  FsScope scope(data);
  ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
  const auto once = scope.allowed_patterns();
  // The trailing slash is a different spelling of the same folder and must not add a second pair
  // of patterns.
  ASSERT_TRUE(scope.allow_directory(granted.string() + "/").has_value());
  EXPECT_EQ(scope.allowed_patterns(), once);
  // Two patterns for each folder, itself and its content. There are not four because granted is
  // already in resolved form, so the path as received and the resolved one fall together.
  EXPECT_EQ(once, (std::vector<std::string>{granted.string(), granted.string() + "/**"}));
}

TEST_F(Scope, BadPathsAreRejected) {
  FsScope scope(data);
  EXPECT_EQ(scope.allow_directory(""), std::unexpected(std::string("the path is empty")));
  // The explicit length 8 keeps the byte after the NUL; a plain C string would end at "/tmp/a" and
  // be a valid path.
  EXPECT_EQ(scope.allow_directory(std::string("/tmp/a\0b", 8)),
            std::unexpected(std::string("the path contains a NUL byte")));
  // A refused path leaves nothing behind in the list.
  EXPECT_TRUE(scope.allowed_patterns().empty());
}

TEST_F(Scope, GrantsFileMatchesTheScopeAndCarriesIntoTheNextRun) {
  {
    FsScope scope(data);
    ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
    // Read while the scope is still alive: the save belongs to the grant and does not wait for the
    // destructor.
    auto decoded = decode(read_bytes(scope.grants_file()));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->allowed, scope.allowed_patterns());
    EXPECT_EQ(decoded->forbidden, scope.forbidden_patterns());
  }
  // Gets no grants of its own, so whatever it allows came from the file.
  FsScope next(data);
  EXPECT_TRUE(next.is_allowed(granted / "sub" / "deep.txt"));
  EXPECT_FALSE(next.is_allowed(outside / "secret.txt"));
}

TEST_F(Scope, NamesThatAreNotUtf8NeverCostTheNextRunItsGrants) {
  // The grants file holds UTF-8 text only: a data folder, or a folder reached
  // through a link, whose name is not UTF-8 must not make the next run reject
  // the whole file (and then write it anew without the other grants).
  const fs::path odd = root / "odd\xff";
  fs::create_directories(odd);
  fs::create_directory_symlink(odd, root / "to_odd");
  // The second way a bad name could get into the file: a scope also deals with its own data
  // folder, whose name is not UTF-8 here.
  const fs::path odd_data = root / "data\xfe";
  {
    FsScope scope(odd_data);
    ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
    // The path as received, root/to_odd, is plain UTF-8; its resolved form ends in the byte FF.
    // The grant must still succeed and, as the next check shows, work in this run through the
    // resolved name.
    ASSERT_TRUE(scope.allow_directory((root / "to_odd").string()).has_value());
    EXPECT_TRUE(scope.is_allowed(odd / "x"));
    EXPECT_FALSE(scope.is_allowed(scope.grants_file()));
  }
  auto decoded = decode(read_bytes(odd_data / ".persisted-scope"));
  // The file must decode as a whole, because one entry that is not UTF-8 makes the decoder refuse
  // all of it.
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  FsScope next(odd_data);
  // The ordinary grant is what must survive. Whether the oddly named folder is still open in the
  // next run is left unchecked.
  EXPECT_TRUE(next.is_allowed(granted / "a.txt"));
  EXPECT_FALSE(next.is_allowed(next.grants_file()));
}

TEST_F(Scope, TwoScopesOnOneDataFolderSaveWithoutSpoilingEachOther) {
  // Two processes on one data folder (the window and the driver, say) each
  // write the grants file whole; neither may fail or leave a torn file.
  FsScope first(data);
  // Both scopes start from the same saved state, and each then keeps a list of its own in memory.
  FsScope second(data);
  std::atomic<int> failures = 0;
  // The prefixes make the folders a0 to a99 and b0 to b99, none of which exists; a grant does not
  // need its folder to be there.
  auto grant = [&](FsScope& scope, const char* prefix) {
    for (int i = 0; i < 100; ++i) {
      if (!scope.allow_directory((root / (prefix + std::to_string(i))).string())) ++failures;
    }
  };
  // A thread copies its arguments, so std::ref is needed to pass the scope itself.
  std::thread a(grant, std::ref(first), "a");
  std::thread b(grant, std::ref(second), "b");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  auto decoded = decode(read_bytes(data / ".persisted-scope"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Just "not empty", because each save writes one scope's whole list and the last one replaces
  // the other's. Which grants remain depends on timing; that the file decodes does not.
  EXPECT_FALSE(decoded->allowed.empty());
}

TEST_F(Scope, StartUpDropsMalformedEntriesAndRewritesTheFile) {
  fs::create_directories(data);
  // The temporary stream closes at the end of this statement, so the whole file is there before
  // the scope reads it. The file decodes well; it is the entry "/broken/[x", with its open class,
  // that is no valid pattern.
  std::ofstream(data / ".persisted-scope", std::ios::binary)
      << encode_grants({escape_pattern(granted.string()) + "/**", "/broken/[x"}, {"/forbidden/from/file"});
  FsScope scope(data);
  EXPECT_TRUE(scope.is_allowed(granted / "a.txt"));
  // One bad entry costs just itself: the good pattern next to it is kept exactly as written.
  EXPECT_EQ(scope.allowed_patterns(), std::vector<std::string>{escape_pattern(granted.string()) + "/**"});
  auto rewritten = decode(read_bytes(scope.grants_file()));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->allowed, scope.allowed_patterns());
  // The forbidden entry read from the file does not return in the rewritten one, unlike the
  // allowed entry.
  EXPECT_THAT(rewritten->forbidden, ::testing::Not(::testing::Contains("/forbidden/from/file")));
}

TEST_F(Scope, CorruptGrantsFileLeavesTheScopeEmpty) {
  fs::create_directories(data);
  // The count is the largest possible, so decoding fails at the first number. The granted pattern
  // that follows is readable text, but nothing is picked out of a file that does not decode.
  std::ofstream(data / ".persisted-scope", std::ios::binary)
      << u64_le(std::numeric_limits<std::uint64_t>::max()) << escape_pattern(granted.string()) << "/**";
  FsScope scope(data);
  EXPECT_TRUE(scope.allowed_patterns().empty());
  EXPECT_FALSE(scope.is_allowed(granted / "a.txt"));
  // Start-up replaces the damaged file by a valid empty one, so the next run does not meet the
  // damage again.
  auto rewritten = decode(read_bytes(scope.grants_file()));
  ASSERT_TRUE(rewritten.has_value()) << "written anew at start-up";
  EXPECT_TRUE(rewritten->allowed.empty());
}

TEST_F(Scope, MissingGrantsFileIsAnEmptyScope) {
  FsScope scope(data);
  EXPECT_TRUE(scope.allowed_patterns().empty());
  EXPECT_FALSE(scope.is_allowed(granted / "a.txt"));
  // The file is written by the constructor, before any grant is made.
  EXPECT_TRUE(fs::exists(scope.grants_file()));
}

// ---- revoking a folder ----------------------------------------------------

TEST_F(Scope, RevokingAFolderTakesBackBothFormsAndHoldsInTheNextRun) {
  // Granted through a link, so the grant holds the path as received and its
  // resolved form; a revoke by either name removes both.
  fs::create_directory_symlink(granted, root / "alias");
  const fs::path other = root / "other";
  fs::create_directories(other);
  {
    FsScope scope(data);
    ASSERT_TRUE(scope.allow_directory((root / "alias").string()).has_value());
    ASSERT_TRUE(scope.allow_directory(other.string()).has_value());
    // Makes sure that access existed before the revoke; without it the refusals below could pass
    // for the wrong reason.
    ASSERT_TRUE(scope.is_allowed(granted / "sub" / "deep.txt"));
    // Revoked by the link's name with a slash added, which must be recognised as the folder that
    // was granted.
    ASSERT_TRUE(scope.revoke_directory((root / "alias").string() + "/").has_value());
    EXPECT_FALSE(scope.is_allowed(granted / "sub" / "deep.txt"));
    EXPECT_FALSE(scope.is_allowed(root / "alias" / "a.txt"));
    EXPECT_TRUE(scope.is_allowed(other));
    // Comparing the whole list shows that no pattern of the alias is left and that the neighbour's
    // pair is untouched.
    EXPECT_EQ(scope.allowed_patterns(), (std::vector<std::string>{other.string(), other.string() + "/**"}));
  }
  // A revoke is saved like a grant. Had it changed just the memory, this scope would read the
  // folder back in.
  FsScope next(data);
  EXPECT_FALSE(next.is_allowed(granted / "a.txt"));
  EXPECT_TRUE(next.is_allowed(other));
}

TEST_F(Scope, RevokingLeavesTheGrantsOfOtherPathsAlone) {
  FsScope scope(data);
  // Three overlapping grants: the parent folder, one file inside the inner folder, and the inner
  // folder itself. A revoke takes away the patterns of the named folder and does not forbid the
  // place, so what other grants cover stays open.
  ASSERT_TRUE(scope.allow_directory(root.string()).has_value());
  ASSERT_TRUE(scope.allow_file((granted / "a.txt").string()).has_value());
  ASSERT_TRUE(scope.allow_directory(granted.string()).has_value());
  ASSERT_TRUE(scope.revoke_directory(granted.string()).has_value());
  // The parent's grant still covers the folder; the picked file keeps its own.
  EXPECT_TRUE(scope.is_allowed(granted / "sub" / "deep.txt"));
  // With the parent gone too, deep.txt has no grant left, while a.txt is still covered by its own
  // file grant.
  ASSERT_TRUE(scope.revoke_directory(root.string()).has_value());
  EXPECT_FALSE(scope.is_allowed(granted / "sub" / "deep.txt"));
  EXPECT_TRUE(scope.is_allowed(granted / "a.txt"));
  // A folder that was never granted, and one that does not exist.
  EXPECT_TRUE(scope.revoke_directory(outside.string()).has_value());
  EXPECT_TRUE(scope.revoke_directory((root / "nowhere").string()).has_value());
  EXPECT_EQ(scope.revoke_directory(""), std::unexpected(std::string("the path is empty")));
}

TEST_F(Scope, ARevokeThatCannotBeSavedLeavesTheGrant) {
  // A folder where the grants file should be: every save fails.
  fs::create_directories(data / ".persisted-scope");
  FsScope scope(data);
  // The failed save is reported, yet the grant already holds in this run, as the next check shows.
  // The result therefore speaks of the file and not of access.
  ASSERT_FALSE(scope.allow_directory(granted.string()).has_value());
  ASSERT_TRUE(scope.is_allowed(granted / "a.txt"));
  // Kept for a comparison of the full list, so a revoke that dropped just some of the patterns
  // would be noticed as well.
  const auto before = scope.allowed_patterns();
  auto revoked = scope.revoke_directory(granted.string());
  ASSERT_FALSE(revoked.has_value());
  EXPECT_THAT(revoked.error(), ::testing::HasSubstr("could not save the grants file"));
  // Unlike a grant, a revoke takes effect just when it could be saved. Otherwise the folder would
  // look closed now while an older grants file could open it again in the next run.
  EXPECT_TRUE(scope.is_allowed(granted / "a.txt"));
  EXPECT_EQ(scope.allowed_patterns(), before);
}

}  // namespace
}  // namespace lumisk
