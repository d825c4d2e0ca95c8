// The framework's pure parts: page lookup, MIME types, Brotli, the policy
// text, the grant check and the single-instance names.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/csp.h"
#include "framework/facilities.h"
#include "framework/single_instance.h"
#include "support/row_name.h"

namespace lumisk::framework {
namespace {

// Compresses text for the tests below, which need real streams to unpack.
std::vector<unsigned char> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // `size` goes in as the room in `out` and comes back as the number of bytes written, which is
  // why the buffer is cut to it afterwards. Without that cut the stream would be followed by
  // unused zero bytes.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct ResolveRow {
  const char* name;
  const char* request;
  const char* served;
};

class AssetResolve : public testing::TestWithParam<ResolveRow> {};

TEST_P(AssetResolve, FindsTheEntryOrFallsBackToThePage) {
  // The entries need no content, since only the path that is found matters here. The span has
  // length zero but still points at a real byte.
  static const unsigned char byte = 0;
  const std::span<const unsigned char> none(&byte, 0);
  AssetTable table({{"/index.html", none},
                    {"/assets/main-1a2b.js", none},
                    {"/about.html", none},
                    {"/docs/index.html", none},
                    {"/favicon.svg", none}});
  const auto* hit = table.resolve(GetParam().request);
  // Even a request that matches no entry has to give a result, because the page stands in for it;
  // the pointer is checked before its path is read.
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->path, GetParam().served);
}

// "/about" is found with .html added and "/docs" with /index.html added, with or without its
// closing slash. What matches nothing gets the page: "/settings" has to, as a route the page
// handles itself, and "/assets/gone.js" gets it too instead of an error. The path that climbs out
// is only looked up in the table, like any other, and is not there.
INSTANTIATE_TEST_SUITE_P(Rows, AssetResolve,
                         testing::Values(ResolveRow{"root", "/", "/index.html"}, ResolveRow{"empty", "", "/index.html"},
                                         ResolveRow{"exact", "/assets/main-1a2b.js", "/assets/main-1a2b.js"},
                                         ResolveRow{"html_appended", "/about", "/about.html"},
                                         ResolveRow{"folder_index", "/docs", "/docs/index.html"},
                                         ResolveRow{"folder_index_slash", "/docs/", "/docs/index.html"},
                                         ResolveRow{"route_of_the_page", "/settings", "/index.html"},
                                         ResolveRow{"missing_file", "/assets/gone.js", "/index.html"},
                                         ResolveRow{"no_leading_slash", "favicon.svg", "/favicon.svg"},
                                         ResolveRow{"climbing_out", "/../../etc/passwd", "/index.html"}),
                         test::RowName{});

// The fallback is itself an entry of the table, so an empty table has none. Callers have to expect
// a null result.
TEST(AssetTable, WithoutAPageNothingResolves) {
  AssetTable table({});
  EXPECT_EQ(table.resolve("/settings"), nullptr);
}

struct MimeRow {
  const char* name;
  const char* path;
  const char* type;
};

// The extension is compared without regard to case, so /IMG.PNG is a PNG image. It is taken from
// the last part of the path only: in /v1.2/file the dot belongs to the folder, which leaves no
// extension and gives the general binary type, as an unknown extension does.
class MimeTypes : public testing::TestWithParam<MimeRow> {};

TEST_P(MimeTypes, ByExtension) { EXPECT_EQ(mime_type_for(GetParam().path), GetParam().type); }

INSTANTIATE_TEST_SUITE_P(
    Rows, MimeTypes,
    testing::Values(MimeRow{"module", "/assets/index-abc.js", "text/javascript"},
                    MimeRow{"page", "/index.html", "text/html"}, MimeRow{"styles", "/assets/a.css", "text/css"},
                    MimeRow{"svg", "/favicon.svg", "image/svg+xml"}, MimeRow{"webp", "/icon.webp", "image/webp"},
                    MimeRow{"upper_case", "/IMG.PNG", "image/png"}, MimeRow{"wasm", "/a.wasm", "application/wasm"},
                    MimeRow{"unknown", "/data.bin", "application/octet-stream"},
                    MimeRow{"dot_in_folder_only", "/v1.2/file", "application/octet-stream"}),
    test::RowName{});

TEST(Brotli, RoundTripsAndRejectsCorruptStreams) {
  std::string text;
  // A short repeating pattern shrinks to far less than its 100000 bytes, so unpacking has to cope
  // with output much larger than its input; it is not told the size beforehand.
  for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 7);
  const auto packed = brotli(text);
  auto unpacked = brotli_decompress(packed);
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(*unpacked, text);

  // The first half of a good stream is correct as far as it goes. It has to be reported as corrupt
  // all the same, not returned as a shortened text.
  auto cut = packed;
  cut.resize(cut.size() / 2);
  EXPECT_EQ(brotli_decompress(cut).error(), "corrupt embedded asset");
  const std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(Csp, HashesEveryScriptBodyOnce) {
  // The page's one script element has only a src: its body is empty.
  const std::string html =
      "<html><head><script type=\"module\" src=\"/assets/a.js\"></script><SCRIPT>alert(1)</SCRIPT>"
      "<script src=\"/b.js\"></script></head></html>";
  // Three script elements give two sources: the two with only a src share the same empty body, and
  // its hash is listed once. The tag written in capitals counts like the others, and the sources
  // follow the order of first appearance.
  EXPECT_EQ(script_hash_sources(html),
            (std::vector<std::string>{"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                      "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}));
  EXPECT_TRUE(script_hash_sources("<p>no scripts</p>").empty());
}

// The additions go after the directive's own sources, first the hashes and then the nonces. The
// other directives keep their text and order, and no separator follows the last one.
TEST(Csp, AddsHashesAndNoncesToScriptSrcOnly) {
  const std::vector<CspDirective> directives{
      {"default-src", {"'self'", "asset:"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"img-src", {"'self'", "blob:", "data:"}},
  };
  EXPECT_EQ(build_csp(directives, {"'sha256-x'"}, {"n1", "n2"}),
            "default-src 'self' asset:; script-src 'self' 'wasm-unsafe-eval' 'sha256-x' 'nonce-n1' 'nonce-n2'; "
            "img-src 'self' blob: data:");
}

TEST(Csp, NoncesAreFresh) {
  // A nonce is meant for a single response, so two calls in a row must not give the same value.
  const auto a = make_nonce();
  const auto b = make_nonce();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 24u);
}

struct GlobRow {
  const char* name;
  const char* pattern;
  const char* text;
  bool matches;
};

class Glob : public testing::TestWithParam<GlobRow> {};

TEST_P(Glob, MatchesOpenerPatterns) { EXPECT_EQ(glob_match(GetParam().pattern, GetParam().text), GetParam().matches); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Glob,
    testing::Values(
        GlobRow{.name = "https", .pattern = "https://*", .text = "https://example.invalid", .matches = true},
        GlobRow{.name = "http", .pattern = "http://*", .text = "http://127.0.0.1:8001/x", .matches = true},
        GlobRow{.name = "mailto", .pattern = "mailto:*", .text = "mailto:a@b.c", .matches = true},
        GlobRow{.name = "file_refused", .pattern = "https://*", .text = "file:///etc", .matches = false},
        GlobRow{
            .name = "prefix_in_the_middle", .pattern = "https://*", .text = "javascript:https://x", .matches = false},
        GlobRow{.name = "case_matters", .pattern = "https://*", .text = "HTTPS://x", .matches = false},
        GlobRow{.name = "star_matches_empty", .pattern = "tel:*", .text = "tel:", .matches = true},
        GlobRow{.name = "inner_star", .pattern = "a*c", .text = "abbbc", .matches = true},
        GlobRow{.name = "inner_star_miss", .pattern = "a*c", .text = "abbbd", .matches = false}),
    test::RowName{});

// Names are compared whole: one trailing space is enough for a refusal, and a grant for one fs
// command says nothing about another.
TEST(Acl, GrantsExactNamesOnly) {
  Acl acl({"plugin:fs|read_dir", "plugin:window|close"});
  EXPECT_TRUE(acl.allows("plugin:fs|read_dir"));
  EXPECT_FALSE(acl.allows("plugin:fs|read_dir "));
  EXPECT_FALSE(acl.allows("plugin:fs|write_file"));
  EXPECT_FALSE(acl.allows("plugin:window|set_position"));
  EXPECT_EQ(not_allowed_by_acl("plugin:window|set_position"), "Command plugin:window|set_position not allowed by ACL");
  EXPECT_EQ(not_supported_on_platform("plugin:tray|new"), "Command plugin:tray|new is not supported on this platform");
}

TEST(Acl, SplitsFacilityCommandNames) {
  std::string facility, command;
  // ASSERT, because the two strings are filled by the call and mean nothing if it fails.
  ASSERT_TRUE(split_facility_command("plugin:websocket|connect", facility, command));
  EXPECT_EQ(facility, "websocket");
  EXPECT_EQ(command, "connect");
  // In order: no prefix, nothing after the prefix, no bar, an empty facility, an empty command,
  // and a prefix in the wrong case. Both parts have to be present and the prefix has to match
  // exactly.
  for (const char* bad : {"get_platform", "plugin:", "plugin:fs", "plugin:|x", "plugin:fs|", "Plugin:fs|x"}) {
    EXPECT_FALSE(split_facility_command(bad, facility, command)) << bad;
  }
}

// Dots and hyphens in the identifier become underscores, which makes it a single element in both
// names: com.desk-app.lumisk turns into com_desk_app_lumisk. An element of a D-Bus object path may
// hold only letters, digits and underscores.
TEST(SingleInstance, NamesDeriveFromTheIdentifier) {
  const auto names = single_instance_names("com.desk-app.lumisk");
  EXPECT_EQ(names.bus_name, "org.com_desk_app_lumisk.SingleInstance");
  EXPECT_EQ(names.object_path, "/org/com_desk_app_lumisk/SingleInstance");
  EXPECT_STREQ(SingleInstanceNames::kInterface, "org.SingleInstance.DBus");
}

TEST(ShortcutSuppression, ListsExactlyTheSuppressedChords) {
  // Each chord is written into the script as an array with its fields in the order of the
  // initialiser, and the chords keep their order, so the test can search for one exact piece of
  // text.
  const auto script = shortcut_suppression_script(
      {{false, true, false, false, "R"}, {false, false, false, true, "Tab"}}, /*context_menu=*/true);
  EXPECT_NE(script.find("[false,true,false,false,\"R\"],[false,false,false,true,\"Tab\"]"), std::string::npos);
  EXPECT_NE(script.find("contextmenu"), std::string::npos);
  // With the flag off, the script does not mention the context menu at all.
  EXPECT_EQ(shortcut_suppression_script({}, false).find("contextmenu"), std::string::npos);
  // Developer tools keep their shortcut: it is in no suppressed category.
  for (auto category : {ShortcutCategory::Find, ShortcutCategory::CaretBrowsing, ShortcutCategory::Downloads,
                        ShortcutCategory::FocusMove, ShortcutCategory::Reload, ShortcutCategory::ViewSource,
                        ShortcutCategory::OpenFile, ShortcutCategory::Print}) {
    // Every shortcut of each listed category is checked, so a failure means that one of these
    // lists has come to include Ctrl+Shift+I.
    for (const auto& s : shortcuts_of(category)) EXPECT_FALSE(s.ctrl && s.shift && s.key == "I");
  }
  EXPECT_EQ(shortcuts_of(ShortcutCategory::Reload).size(), 5u);
}

}  // namespace
}  // namespace lumisk::framework
