// Opening a file that must be regular without ever waiting on what the path
// turns out to be, and the descriptor owner it hands back.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/row_name.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

namespace fs = std::filesystem;
using Step = OpenRegularError::Step;

struct OpenRow {
  const char* name;
  // Makes the path under the folder and returns it.
  std::string (*make)(const fs::path& dir);
  std::optional<Step> refused;  // none: opened
  int error = 0;
};

std::string regular(const fs::path& dir) {
  std::ofstream(dir / "a.txt") << "abc";
  return (dir / "a.txt").string();
}
std::string link_to_regular(const fs::path& dir) {
  fs::create_symlink(regular(dir), dir / "link");
  return (dir / "link").string();
}
std::string folder(const fs::path& dir) { return dir.string(); }
// A FIFO nobody writes to: a blocking open would wait for good.
std::string fifo(const fs::path& dir) {
  const auto path = (dir / "fifo").string();
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}
std::string device(const fs::path&) { return "/dev/zero"; }
std::string missing(const fs::path& dir) { return (dir / "nothing").string(); }
std::string under_a_file(const fs::path& dir) { return regular(dir) + "/x"; }

class OpenRegular : public ::testing::TestWithParam<OpenRow> {};

TEST_P(OpenRegular, OpensOnlyARegularFileAndNeverWaits) {
  test::TempDir dir;
  const OpenRow& row = GetParam();
  auto opened = open_regular_file(row.make(dir.path()));
  if (!row.refused) {
    ASSERT_TRUE(opened.has_value()) << static_cast<int>(opened.error().step) << " " << opened.error().error;
    // Readable from the start, with reads that wait as any other.
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
    char text[4] = {};
    EXPECT_EQ(::read(opened->get(), text, 3), 3);
    EXPECT_STREQ(text, "abc");
    return;
  }
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().step, *row.refused);
  EXPECT_EQ(opened.error().error, row.error);
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenRegular,
                         ::testing::Values(OpenRow{"regular", regular, std::nullopt},
                                           OpenRow{"link_to_regular", link_to_regular, std::nullopt},
                                           OpenRow{"folder", folder, Step::Directory, EISDIR},
                                           OpenRow{"fifo_without_writer", fifo, Step::NotRegular, 0},
                                           OpenRow{"device", device, Step::NotRegular, 0},
                                           OpenRow{"missing", missing, Step::Lookup, ENOENT},
                                           OpenRow{"below_a_file", under_a_file, Step::Lookup, ENOTDIR}),
                         test::RowName{});

// Root reads every file: as root, the open is tried by a child that has
// become the unprivileged "nobody" first.
TEST(OpenRegular, AFileThatCannotBeReadFailsAtTheOpen) {
  test::TempDir dir;
  const auto path = regular(dir.path());
  fs::permissions(path, fs::perms::none);
  if (::geteuid() != 0) {
    auto opened = open_regular_file(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().step, Step::Open);
    EXPECT_EQ(opened.error().error, EACCES);
    return;
  }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  constexpr uid_t kNobody = 65534;
  // The child's answer: 0 refused at the open with EACCES, 1 anything else,
  // 2 the user could not be changed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(2);
    auto opened = open_regular_file(path);
    ::_exit(!opened.has_value() && opened.error().step == Step::Open && opened.error().error == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "changing to another user is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the open was not refused with EACCES";
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// An owner closes what it holds exactly once: when it goes, when it takes
// another descriptor, and never after handing it on.
TEST(UniqueFd, ClosesWhatItHoldsOnceAndNothingItHandedOn) {
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    UniqueFd a(first);
    UniqueFd b(second);
    a = std::move(b);  // closes `first`, holds `second`
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(a.get(), second);
    EXPECT_FALSE(b.valid());
    UniqueFd c(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(c.release(), second);
  }
  EXPECT_TRUE(is_open(second));
  ::close(second);
}

}  // namespace
}  // namespace lumisk
