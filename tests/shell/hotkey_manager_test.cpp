// The life cycle of the global hotkey manager: one polling thread at most,
// the running flag never set without a thread, no thread left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_table.h"
#include "app/states.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// A private X server for the polling thread.
class Xvfb {
 public:
  Xvfb() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    const auto n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n > 0) m_display = ":" + std::string(buffer, static_cast<std::size_t>(n - (buffer[n - 1] == '\n' ? 1 : 0)));
  }
  ~Xvfb() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t pos = 0; (pos = text.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
  return n;
}

class HotkeyManagerTest : public testing::Test {
 protected:
  AppHandle app = make_application(AppHandle::Options{std::filesystem::temp_directory_path(), nullptr, 1});
  Shared<CustomParameterControllerState> controllers = app.state<Shared<CustomParameterControllerState>>();
};

TEST_F(HotkeyManagerTest, StopThenStartAtOnceNeverLeavesTwoPollers) {
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", x.display().c_str(), 1);
  testing::internal::CaptureStdout();
  {
    HotkeyManager manager(app, controllers);
    EXPECT_FALSE(manager.is_running());
    ASSERT_TRUE(manager.start().has_value());
    ASSERT_TRUE(manager.start().has_value());  // already running: nothing more
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(manager.is_running());
    ASSERT_TRUE(manager.stop().has_value());
    ASSERT_TRUE(manager.start().has_value());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(manager.is_running());
  }  // dropped while running: the thread is stopped and joined
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, "[HotkeyManager] Starting global hotkey monitoring"), 2) << out;
  EXPECT_EQ(count(out, "[HotkeyManager] Global hotkey monitoring stopped"), 2) << out;
  EXPECT_EQ(count(out, "[HotkeyManager] Stopping global hotkey monitoring"), 1) << out;
  // The first thread ended before the second one began.
  const auto first_end = out.find("[HotkeyManager] Global hotkey monitoring stopped");
  const auto second_start = out.find("[HotkeyManager] Starting global hotkey monitoring", out.find("Starting") + 1);
  EXPECT_LT(first_end, second_start) << out;
}

TEST_F(HotkeyManagerTest, WithoutADisplayTheFlagDoesNotStaySet) {
  const char* saved = std::getenv("DISPLAY");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("DISPLAY", ":9999", 1);
  testing::internal::CaptureStderr();
  HotkeyManager manager(app, controllers);
  ASSERT_TRUE(manager.start().has_value());
  for (int i = 0; i < 100 && manager.is_running(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(manager.is_running());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[HotkeyManager] Cannot open the X display"), std::string::npos);
  if (restore.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace
}  // namespace lumisk
