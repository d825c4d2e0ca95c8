// Children started with an argument vector: each one reaped and reported
// once, by one waiter for all of them.
#include "platform/process_spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <dirent.h>
#include <map>
#include <mutex>

#include "support/eventually.h"

namespace lumisk {
namespace {

// How the children ended, as their handlers told it.
class Exits {
 public:
  ChildExitHandler handler(int key) {
    return [this, key](int status) {
      std::lock_guard lock(m_mutex);
      m_status.emplace(key, status);
    };
  }
  std::map<int, int> seen() {
    std::lock_guard lock(m_mutex);
    return m_status;
  }

 private:
  std::mutex m_mutex;
  std::map<int, int> m_status;
};

std::size_t thread_count() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(SpawnChild, EveryChildIsReportedWithItsOwnStatus) {
  Exits exits;
  std::map<int, pid_t> pids;
  for (int code = 0; code < 8; ++code) {
    auto pid = spawn_child({"sh", "-c", "exit " + std::to_string(code)}, exits.handler(code));
    ASSERT_TRUE(pid.has_value()) << pid.error();
    pids.emplace(code, *pid);
  }
  ASSERT_TRUE(test::eventually([&] { return exits.seen().size() == pids.size(); }));
  for (const auto& [code, status] : exits.seen()) {
    ASSERT_TRUE(WIFEXITED(status)) << code;
    EXPECT_EQ(WEXITSTATUS(status), code);
  }
  // Reaped: nothing of them is left to wait for.
  for (const auto& [code, pid] : pids) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << code;
    EXPECT_EQ(errno, ECHILD) << code;
  }
}

// Children that run on take no thread each, and one killed is reported as
// killed.
TEST(SpawnChild, RunningChildrenShareOneWaiter) {
  Exits exits;
  // The waiter exists once the first child was started.
  auto first = spawn_child({"sh", "-c", "exit 0"}, exits.handler(-1));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(test::eventually([&] { return exits.seen().size() == 1; }));
  const std::size_t threads_before = thread_count();
  std::map<int, pid_t> pids;
  for (int key = 0; key < 6; ++key) {
    auto pid = spawn_child({"sleep", "60"}, exits.handler(key));
    ASSERT_TRUE(pid.has_value()) << pid.error();
    pids.emplace(key, *pid);
  }
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(exits.seen().size(), 1u);
  for (const auto& [key, pid] : pids) ::kill(pid, SIGKILL);
  ASSERT_TRUE(test::eventually([&] { return exits.seen().size() == pids.size() + 1; }));
  for (const auto& [key, status] : exits.seen()) {
    if (key < 0) continue;
    ASSERT_TRUE(WIFSIGNALED(status)) << key;
    EXPECT_EQ(WTERMSIG(status), SIGKILL) << key;
  }
}

TEST(SpawnChild, AProgramThatCannotStartIsTheStartsError) {
  auto missing = spawn_child({"lumisk-test-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  auto nul = spawn_child({"sh", std::string("a\0b", 3)});
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), EINVAL);
}

}  // namespace
}  // namespace lumisk
