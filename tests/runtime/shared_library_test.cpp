// A library opened at run time: its functions bound by name into a table and
// called through it, or the load's failure named the one way the libraries
// opened on first use report it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/shared_library.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

struct LibcFunctions {
  decltype(&::getpid) getpid = nullptr;
  decltype(&::strlen) strlen = nullptr;
  void (*extra)() = nullptr;
};

struct LoadCase {
  std::string name;
  const char* soname;
  std::vector<const char*> extra_names;  // bound after getpid and strlen, in order
  std::string expected;                  // "ok" or the load's error
};

class LoadLibraryTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadLibraryTest, BindsEveryNameOrNamesTheFailure) {
  const auto& row = GetParam();
  const auto loaded =
      load_library<LibcFunctions>("the C library", row.soname, [&](LibraryBinder& bind, LibcFunctions& c) {
        bind(c.getpid, "getpid");
        bind(c.strlen, "strlen");
        for (const char* name : row.extra_names) bind(c.extra, name);
      });
  if (!loaded) {
    // The loader's own reason is in the user's language: only our part of it is compared.
    const std::string& error = loaded.error();
    if (row.expected.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(row.expected) && error.size() > row.expected.size()) << error;
    } else {
      EXPECT_EQ(error, row.expected);
    }
    return;
  }
  EXPECT_EQ("ok", row.expected);
  // The slots reach the library's own functions.
  EXPECT_EQ(loaded->getpid(), ::getpid());
  EXPECT_EQ(loaded->strlen("four"), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, LoadLibraryTest,
    testing::Values(
        LoadCase{"Found", "libc.so.6", {}, "ok"},
        LoadCase{"NoLibrary", "liblumisk-absent.so.0", {}, "Failed to load the C library: liblumisk-absent.so.0: "},
        LoadCase{"NoFunction", "libc.so.6", {"lumisk_absent"}, "Failed to load the C library: it has no lumisk_absent"},
        LoadCase{"FirstMissingNamed",
                 "libc.so.6",
                 {"getpid", "lumisk_absent", "lumisk_absent_too"},
                 "Failed to load the C library: it has no lumisk_absent"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk
