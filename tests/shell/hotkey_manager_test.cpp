// The life cycle of the global hotkey manager: one polling thread at most,
// the running flag never set without a thread, no thread left behind.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "app/states.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "vts_parameters/controllers/manual/controller_state.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

// Last: Xlib's macros (None, Status, …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumisk {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t pos = 0; (pos = text.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
  return n;
}

// X key codes of the usual layout.
constexpr unsigned kLeftCtrl = 37;
constexpr unsigned kA = 38;

// Holds keys down through XTest on a connection of its own; the server
// releases them when that connection closes.
class HeldKeys {
 public:
  HeldKeys() : m_display(XOpenDisplay(nullptr)) {}
  ~HeldKeys() { release(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  bool ok() const { return m_display != nullptr; }
  void press(std::initializer_list<unsigned> codes) {
    for (const unsigned code : codes) XTestFakeKeyEvent(m_display, code, True, 0);
    XSync(m_display, False);
  }
  // Closes the connection: before the server is killed, since Xlib would
  // end this process at its next call on a lost one.
  void release() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_display = nullptr;
  }

 private:
  Display* m_display;
};

class HotkeyManagerTest : public testing::Test {
 protected:
  test::TempDir data;
  AppHandle app = make_application(AppHandle::Options{data.path(), nullptr, 2});
  Shared<CustomParameterControllerState> controllers = app.state<Shared<CustomParameterControllerState>>();
  Shared<std::optional<HotkeyManager>> slot = app.state<Shared<std::optional<HotkeyManager>>>();

  // One active controller that Ctrl+a raises by a quarter.
  void add_controller() {
    CustomParameterController c;
    c.id = "c";
    c.name = "C";
    c.parameter_name = "LMSK_C";
    c.max_value = 1.0;
    c.step_size = 0.25;
    c.is_active = true;
    c.keyboard_bindings.increase_key = "Ctrl+a";
    controllers->with([&](CustomParameterControllerState& state) { state.controllers.insert_or_assign("c", c); });
  }
  double value() {
    return controllers->with(
        [](CustomParameterControllerState& state) { return state.controllers.at("c").current_value; });
  }
  // Runs a command the way the page calls it; its answer, or none when none
  // came within `timeout`.
  std::optional<CommandAnswer> call(const std::string& name, Json args = Json::object(),
                                    std::chrono::milliseconds timeout = 20000ms) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    const CommandRow* row = command_table().find(name);
    if (row == nullptr) {
      ADD_FAILURE() << "no command " << name;
      return std::nullopt;
    }
    row->run(app, Call{name, std::move(args), false, [answer](CommandAnswer a) { answer->set_value(std::move(a)); }});
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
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

// The old key thread is mid-pass, waiting for the controller state that the
// switch-off of the last controller holds while it waits for the slot; the
// hotkey start then takes the slot. Nobody may wait for a thread there.
TEST_F(HotkeyManagerTest, StartDuringAKeyPassAndTheLastSwitchOffAllFinish) {
  if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
  test::Xvfb x;
  test::ScopedEnv display("DISPLAY", x.display());
  add_controller();
  const auto started = call("start_global_hotkeys");
  ASSERT_TRUE(started && started->ok);
  HeldKeys keys;
  ASSERT_TRUE(keys.ok());
  {
    // The switch-off's first half: the controller state, held.
    auto state = controllers->lock();
    state->controllers.at("c").is_active = false;
    keys.press({kLeftCtrl, kA});
    // The key pass: the old thread waits for that lock. Seen waiting for a
    // while, so that a passing wait in another lock does not count.
    int waiting = 0;
    EXPECT_TRUE(test::eventually([&] {
      waiting = test::thread_syscall("lmsk-hotkeys") == SYS_futex ? waiting + 1 : 0;
      return waiting >= 20;
    })) << "the key thread never waited for the controller state";
    const auto stopped = call("stop_global_hotkeys");
    ASSERT_TRUE(stopped && stopped->ok);
    // The start, while that pass cannot end.
    const auto restarted = call("start_global_hotkeys", Json::object(), 10000ms);
    ASSERT_TRUE(restarted.has_value()) << "the start waited for the old key thread";
    EXPECT_TRUE(restarted->ok) << restarted->value;
    // The switch-off's second half: the slot, under the controller state.
    auto hotkeys = slot->lock();
    ASSERT_TRUE(hotkeys->has_value());
    EXPECT_TRUE((*hotkeys)->stop().has_value());
  }
  // The real switch-off of the last controller, and a command that reads the
  // controllers, both answer.
  const auto toggled = call("toggle_parameter_controller", Json{{"controllerId", "c"}, {"enabled", false}});
  ASSERT_TRUE(toggled.has_value());
  EXPECT_TRUE(toggled->ok) << toggled->value;
  const auto listed = call("get_manual_controllers");
  ASSERT_TRUE(listed && listed->ok);
  EXPECT_EQ(listed->value.size(), 1u);
  EXPECT_EQ(value(), 0.0) << "the pass found no active controller";
  const auto running = call("is_global_hotkeys_running");
  ASSERT_TRUE(running && running->ok);
  EXPECT_EQ(running->value, false);

  // Switched on again, the keys still held act once.
  const auto enabled = call("toggle_parameter_controller", Json{{"controllerId", "c"}, {"enabled", true}});
  ASSERT_TRUE(enabled && enabled->ok);
  EXPECT_TRUE(test::eventually([&] { return value() == 0.25; }));
  keys.release();
}

TEST_F(HotkeyManagerTest, ALostDisplayEndsThePollerAndALaterStartTriesAgain) {
  if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
  add_controller();
  std::optional<test::Xvfb> first(std::in_place);
  std::optional<test::ScopedEnv> display(std::in_place, "DISPLAY", first->display());
  testing::internal::CaptureStderr();
  HotkeyManager manager(app, controllers);
  ASSERT_TRUE(manager.start().has_value());
  {
    // Polling: a press acts.
    HeldKeys keys;
    ASSERT_TRUE(keys.ok());
    keys.press({kLeftCtrl, kA});
    EXPECT_TRUE(test::eventually([&] { return value() == 0.25; }));
  }
  first->kill_server();
  EXPECT_TRUE(test::eventually([&] { return !manager.is_running(); }));
  test::quiet_period(100ms);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "[HotkeyManager] Lost the connection to the X display: global hotkeys are off\n"), 1) << err;

  // A later start opens the display anew.
  display.reset();
  test::Xvfb second;
  display.emplace("DISPLAY", second.display());
  ASSERT_TRUE(manager.start().has_value());
  EXPECT_TRUE(manager.is_running());
  HeldKeys keys;
  ASSERT_TRUE(keys.ok());
  keys.press({kLeftCtrl, kA});
  EXPECT_TRUE(test::eventually([&] { return value() == 0.5; }));
  EXPECT_TRUE(manager.is_running());
  keys.release();
}

}  // namespace
}  // namespace lumisk
