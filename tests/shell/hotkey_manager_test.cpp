// The life cycle of the global hotkey manager: one polling thread at most,
// the running flag never set without a thread, no thread left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/command_table.h"
#include "app/states.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t pos = 0; (pos = text.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
  return n;
}

class HotkeyManagerTest : public testing::Test {
 protected:
  test::TempDir data;
  AppHandle app = make_application(AppHandle::Options{data.path(), nullptr, 1});
  Shared<CustomParameterControllerState> controllers = app.state<Shared<CustomParameterControllerState>>();
};

TEST_F(HotkeyManagerTest, StopThenStartAtOnceNeverLeavesTwoPollers) {
  if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
  test::Xvfb x;
  test::ScopedEnv display("DISPLAY", x.display());
  testing::internal::CaptureStdout();
  {
    HotkeyManager manager(app, controllers);
    EXPECT_FALSE(manager.is_running());
    ASSERT_TRUE(manager.start().has_value());
    ASSERT_TRUE(manager.start().has_value());  // already running: nothing more
    // A thread that cannot poll would clear the flag meanwhile.
    test::quiet_period(100ms);
    EXPECT_TRUE(manager.is_running());
    ASSERT_TRUE(manager.stop().has_value());
    ASSERT_TRUE(manager.start().has_value());
    test::quiet_period(100ms);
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
  test::ScopedEnv display("DISPLAY", ":9999");
  testing::internal::CaptureStderr();
  HotkeyManager manager(app, controllers);
  ASSERT_TRUE(manager.start().has_value());
  test::eventually([&] { return !manager.is_running(); });
  EXPECT_FALSE(manager.is_running());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[HotkeyManager] Cannot open the X display"), std::string::npos);
}

}  // namespace
}  // namespace lumisk
