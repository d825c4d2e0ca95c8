// The opener programs tried for a URL, and what "reveal" opens.
#include "platform/desktop_opener.h"
#include "support/row_name.h"

#include <gtest/gtest.h>

namespace lumisk {
namespace {

using Argv = std::vector<std::string>;

TEST(UrlOpeners, TriedInOrderWithWslviewFirstOnlyUnderWsl) {
  const std::vector<Argv> linux_order = {
      {"xdg-open", "u"}, {"gio", "open", "u"}, {"gnome-open", "u"}, {"kde-open", "u"}};
  EXPECT_EQ(url_opener_candidates("u", Wsl::No), linux_order);
  auto wsl = url_opener_candidates("u", Wsl::Yes);
  ASSERT_FALSE(wsl.empty());
  EXPECT_EQ(wsl.front(), (Argv{"wslview", "u"}));
  EXPECT_EQ(std::vector<Argv>(wsl.begin() + 1, wsl.end()), linux_order);
}

TEST(UrlOpeners, WslIsDetectedFromTheDistributionVariable) {
  ::setenv("WSL_DISTRO_NAME", "Debian", 1);
  EXPECT_EQ(detect_wsl(), Wsl::Yes);
  ::unsetenv("WSL_DISTRO_NAME");
}

struct WslRow {
  const char* name;
  const char* distro;  // WSL_DISTRO_NAME, null when unset
  const char* release;
  Wsl wsl;
};

class WslDetection : public ::testing::TestWithParam<WslRow> {};

TEST_P(WslDetection, FromTheVariableOrTheKernelRelease) {
  EXPECT_EQ(wsl_from(GetParam().distro, GetParam().release), GetParam().wsl);
}

INSTANTIATE_TEST_SUITE_P(Kernels, WslDetection,
                         ::testing::Values(WslRow{"linux", nullptr, "6.1.0-18-amd64\n", Wsl::No},
                                           WslRow{"wsl2", nullptr, "5.15.153.1-microsoft-standard-WSL2\n", Wsl::Yes},
                                           // The first version's kernel writes the name capitalised.
                                           WslRow{"wsl1", nullptr, "4.4.0-19041-Microsoft\n", Wsl::Yes},
                                           WslRow{"upper_case", nullptr, "4.4.0-MICROSOFT", Wsl::Yes},
                                           WslRow{"wsl_without_the_maker", nullptr, "6.6.0-WSL2-custom", Wsl::No},
                                           WslRow{"distro_variable", "Debian", "6.1.0-18-amd64", Wsl::Yes},
                                           WslRow{"empty_distro_variable", "", "6.1.0-18-amd64", Wsl::No}),
                         test::RowName{});

struct RevealRow {
  const char* name;
  const char* path;
  std::expected<std::string, std::string> target;
};

class Reveal : public ::testing::TestWithParam<RevealRow> {};

TEST_P(Reveal, OpensTheParent) { EXPECT_EQ(reveal_target(GetParam().path), GetParam().target); }

const auto kNoParent = std::unexpected(std::string("Unable to determine parent directory"));

INSTANTIATE_TEST_SUITE_P(
    Paths, Reveal,
    ::testing::Values(RevealRow{"file_in_folder", "/tmp/a/b.txt", "/tmp/a"}, RevealRow{"bare_name", "b.txt", "."},
                      RevealRow{"relative", "a/b.txt", "a"}, RevealRow{"in_root", "/b.txt", "/"},
                      RevealRow{"trailing_slash", "/tmp/a/", "/tmp"}, RevealRow{"doubled_slash", "/tmp//b", "/tmp"},
                      RevealRow{"blank_kept", " /x", " "}, RevealRow{"empty", "", kNoParent},
                      RevealRow{"root", "/", kNoParent}, RevealRow{"slashes", "//", kNoParent},
                      // A "." component names no file: the one before it is the last.
                      RevealRow{"trailing_dot", "/tmp/a/b.txt/.", "/tmp/a"},
                      RevealRow{"trailing_dot_slash", "/tmp/a/./", "/tmp"}, RevealRow{"bare_name_dot", "b/.", "."},
                      RevealRow{"dot_before_name", "./b.txt", "."}, RevealRow{"dot_inside", "a/./b.txt", "a"},
                      RevealRow{"dot_alone", ".", "."}, RevealRow{"dot_dot_alone", "..", "."},
                      RevealRow{"dot_dot_last", "/tmp/a/..", "/tmp/a"}, RevealRow{"root_dot", "/.", kNoParent},
                      RevealRow{"root_dots", "/./.", kNoParent}),
    test::RowName{});

}  // namespace
}  // namespace lumisk
