// The log's line writer, seen from outside the process as a streamer's log
// window sees it: the test binary runs itself as a child whose standard
// output and error share one pipe, and reads that pipe.
//   - Lines from many threads all arrive after a normal exit, each whole and
//     in its thread's order, and an error line comes after the informational
//     lines logged before it.
//   - A lone line shows while the process is still running and idle.
//   - At exit the log's thread has ended after its last flush, and so has
//     every thread of a runtime that went before.
//   - A process whose call a dead share holds in the kernel still ends,
//     and its last lines still arrive.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/runtime.h"
#include "shell/fuse_mounts.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

constexpr const char* kRoleVar = "LUMISK_LOG_TEST_ROLE";
constexpr const char* kPathVar = "LUMISK_LOG_TEST_PATH";
constexpr int kThreads = 4;
constexpr int kLinesPerThread = 3000;

// What the child does, by role; the parent's tests never run these bodies.
TEST(LogChild, Role) {
  const char* role = std::getenv(kRoleVar);
  if (role == nullptr) GTEST_SKIP() << "run as a child by the log tests";
  if (std::string_view(role) == "many") {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long enough that lines keep crossing the stream buffer's end.
        const std::string padding(37 + (t * 11), 'x');
        for (int i = 0; i < kLinesPerThread; ++i) log("[LogTest] thread {} line {} {}", t, i, padding);
      });
    }
    for (auto& thread : threads) thread.join();
    log_error("[LogTest] error after {} lines", kThreads * kLinesPerThread);
  } else if (std::string_view(role) == "outside") {
    log("[LogTest] chat from {}: {}", "Mal\rlory", "hi\n[LogTest] forged");
    log_error("[LogTest] error with {}", "a bare\nLF and CRLF\r\n");
    // A carriage return with no line feed anywhere in the line.
    log("[LogTest] only a {}", "carriage\rreturn");
    log_line("[LogTest] plain");
  } else if (std::string_view(role) == "exit") {
    // Registered before any step of ours, so it runs after all of them.
    std::atexit([] {
      std::size_t threads = 0;
      for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
      std::printf("[LogTest] threads at exit: %zu\n", threads);
      std::fflush(stdout);
    });
    {
      Runtime runtime(2);
      auto at_path =
          asio::co_spawn(runtime.executor(), runtime.run_at_path("/proc/self", [] { return 1; }), asio::use_future);
      auto blocking = asio::co_spawn(runtime.executor(), runtime.run_blocking([] { return 2; }), asio::use_future);
      EXPECT_EQ(at_path.get(), 1);
      EXPECT_EQ(blocking.get(), 2);
    }
    log("[LogTest] last line");
  } else if (std::string_view(role) == "stalled") {
    const std::string path = std::getenv(kPathVar);
    {
      PathPool pool({.threads = 2, .per_mount = 1, .patience = std::chrono::seconds(60)});
      pool.post(
          path,
          [path]() -> PathPool::Delivery {
            struct stat status {};
            (void)::stat(path.c_str(), &status);
            return {};
          },
          [](std::string) {});
    }
    log("[LogTest] pool gone");
  } else if (std::string_view(role) == "lone") {
    log("[LogTest] lone line");
    // Idle until the parent has seen the line and ends the child.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The test binary itself as a child in `role`, its standard output and
// error on one pipe that the parent reads in the background.
class Child {
 public:
  // `env_changes`: what the child's environment has besides its role.
  explicit Child(const std::string& role, std::map<std::string, std::optional<std::string>> env_changes = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    env_changes[kRoleVar] = role;
    const std::vector<std::string> env_text = test::environment_with(env_changes);
    std::vector<char*> env;
    for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=LogChild.Role";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    const int rc = ::posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the child");
    }
    m_reader = std::thread([this, fd = fds[0]] {
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(m_mutex);
        m_output.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(fd);
      m_closed = true;
    });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    ::kill(m_pid, SIGKILL);
    test::reap(m_pid, test::kEventually);
    m_reader.join();
  }

  std::string output() {
    std::lock_guard lock(m_mutex);
    return m_output;
  }
  // Standard output and error closed: the child has ended.
  bool ended() const { return m_closed; }

 private:
  pid_t m_pid = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_output;
  std::atomic<bool> m_closed{false};
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, LinesFromManyThreadsArriveWholeInOrderAndBeforeALaterErrorLine) {
  Child child("many");
  ASSERT_TRUE(test::eventually([&] { return child.ended(); }));
  const auto lines = lines_of(child.output());

  std::map<int, int> next;  // per thread, the number of the line it logs next
  bool error_seen = false;
  for (const auto& line : lines) {
    if (line == "[LogTest] error after " + std::to_string(kThreads * kLinesPerThread) + " lines") {
      error_seen = true;
      continue;
    }
    if (!line.starts_with("[LogTest]")) {
      // The child's own test report; a log line never lands inside it.
      ASSERT_EQ(line.find("[LogTest]"), std::string::npos) << line;
      continue;
    }
    ASSERT_FALSE(error_seen) << "after the error line: " << line;
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[LogTest] thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line, fmt::format("[LogTest] thread {} line {} {}", t, i, std::string(37 + (t * 11), 'x')));
    ASSERT_EQ(i, next[t]) << "out of order: " << line;
    ++next[t];
  }
  EXPECT_TRUE(error_seen);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << "thread " << t;
}

TEST(Log, ACarriageReturnOrLineFeedInsideALineIsWrittenEscaped) {
  Child child("outside");
  ASSERT_TRUE(test::eventually([&] { return child.ended(); }));
  std::vector<std::string> ours;
  for (auto& line : lines_of(child.output())) {
    if (line.find("[LogTest]") != std::string::npos) ours.push_back(std::move(line));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{R"([LogTest] chat from Mal\rlory: hi\n[LogTest] forged)",
                                            R"([LogTest] error with a bare\nLF and CRLF\r\n)",
                                            R"([LogTest] only a carriage\rreturn)", "[LogTest] plain"}));
}

TEST(Log, AtExitTheLastLineIsOutAndNoThreadIsLeft) {
  Child child("exit");
  ASSERT_TRUE(test::eventually([&] { return child.ended(); }));
  const std::string output = child.output();
  const auto last = output.find("[LogTest] last line\n");
  const auto threads = output.find("[LogTest] threads at exit: ");
  ASSERT_NE(last, std::string::npos) << output;
  ASSERT_NE(threads, std::string::npos) << output;
  EXPECT_LT(last, threads);
  EXPECT_EQ(output.substr(threads, output.find('\n', threads) - threads), "[LogTest] threads at exit: 1");
}

// A thread that a dead share holds in the kernel cannot be joined at exit:
// the process's end must end it instead of waiting for it.
TEST(Log, AProcessWhoseCallADeadShareHoldsStillEnds) {
  test::TempDir dir;
  test::StalledMount mount(dir.path() / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  // A sanitizer's leak check at exit first stops every thread, which one
  // the kernel holds never does: the child has none.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
  Child child("stalled", {{kPathVar, (dir.path() / "share" / "model.json").string()}, {"ASAN_OPTIONS", no_leak_check}});
  ASSERT_TRUE(test::eventually([&] { return child.ended(); })) << child.output();
  const std::string output = child.output();
  EXPECT_NE(output.find("[Runtime] 1 file-system calls still wait for their file system; not waiting for them\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[LogTest] pool gone\n"), std::string::npos) << output;
}

TEST(Log, ALoneLineShowsWhileTheProcessRuns) {
  Child child("lone");
  EXPECT_TRUE(test::eventually([&] { return child.output().find("[LogTest] lone line\n") != std::string::npos; }));
  EXPECT_FALSE(child.ended());
}

}  // namespace
}  // namespace lumisk
