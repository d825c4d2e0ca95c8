// The global hotkeys end to end: the driver process under Xvfb, keys held by
// xdotool (one process holds them while it sleeps), and the four commands.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/xvfb.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

Json controller(const std::string& id, const std::string& mode = "Default") {
  return Json{{"id", id},
              {"name", "Name " + id},
              {"parameter_name", "LMSK_" + id},
              {"explanation", ""},
              {"min_value", 0.0},
              {"max_value", 1.0},
              {"default_value", 0.0},
              {"current_value", 0.0},
              {"step_size", 0.25},
              {"control_mode", mode},
              {"keyboard_bindings", Json::object()},
              {"is_active", true},
              {"polling_enabled", false}};
}

struct Session {
  explicit Session(test::DriverOptions options = {}) : driver(std::move(options)) {}
  Json ok(std::string_view cmd, Json args = Json::object()) { return test::ok(driver.call(cmd, std::move(args))); }
  Json err(std::string_view cmd, Json args = Json::object()) { return test::err(driver.call(cmd, std::move(args))); }
  // The values injected so far into `parameter`.
  std::vector<double> injected(const std::string& parameter) const {
    std::vector<double> out;
    for (const auto& request : driver.events("vts_parameter_request")) {
      if (request["type"] != "inject_parameter_values") continue;
      for (const auto& v : request["data"]["parameter_values"])
        if (v["id"] == parameter) out.push_back(v["value"].get<double>());
    }
    return out;
  }
  test::Driver driver;
};

test::DriverOptions without_display() {
  test::DriverOptions o;
  o.env["DISPLAY"] = std::nullopt;
  return o;
}

TEST(GlobalHotkeyCommands, WithoutAManager) {
  Session s(without_display());
  EXPECT_EQ(s.ok("is_global_hotkeys_running"), false);
  EXPECT_EQ(s.ok("stop_global_hotkeys"), nullptr);
  EXPECT_EQ(s.ok("is_global_hotkeys_running"), false) << "a stop makes no manager";
  test::quiet_period(200ms);
  EXPECT_EQ(s.driver.count_log("[CustomParameterController] Global hotkey monitoring stopped"), 0u);
  EXPECT_EQ(s.driver.count_log("[HotkeyManager] Stopping global hotkey monitoring"), 0u);
}

TEST(GlobalHotkeyCommands, BindingsAreReplacedWholeAndLogged) {
  Session s(without_display());
  EXPECT_EQ(s.ok("restore_controllers_from_frontend", {{"controllers", {controller("c")}}}), nullptr);
  EXPECT_EQ(s.ok("update_controller_keyboard_bindings",
                 {{"controllerId", "c"},
                  {"increaseKey", "Ctrl+a"},
                  {"decreaseKey", "Ctrl+\"q\\"},
                  {"valueBindings", {{{"key", "Numpad1"}, {"value", 1.0}}, {{"key", "Ctrl+ "}, {"value", 0.5}}}}}),
            nullptr);
  EXPECT_TRUE(s.driver.wait_log(
      R"([CustomParameterController] Updated keyboard bindings for 'Name c' - Increase: Some("Ctrl+a"), Decrease: Some("Ctrl+\"q\\"), Value bindings: 2)"));
  EXPECT_TRUE(s.driver.wait_log("[CustomParameterController] Value binding: 'Numpad1' -> 1"));
  EXPECT_TRUE(s.driver.wait_log("[CustomParameterController] Value binding: 'Ctrl+ ' -> 0.5"));
  EXPECT_EQ(s.ok("get_manual_controllers")[0]["keyboard_bindings"],
            (Json{{"increase_key", "Ctrl+a"},
                  {"decrease_key", "Ctrl+\"q\\"},
                  {"value_bindings", {{{"key", "Numpad1"}, {"value", 1.0}}, {{"key", "Ctrl+ "}, {"value", 0.5}}}}}));

  // Absent arguments remove those bindings; an empty list stays a list.
  EXPECT_EQ(s.ok("update_controller_keyboard_bindings", {{"controllerId", "c"}, {"increaseKey", "F1"}}), nullptr);
  EXPECT_TRUE(s.driver.wait_log(
      R"([CustomParameterController] Updated keyboard bindings for 'Name c' - Increase: Some("F1"), Decrease: None, Value bindings: 0)"));
  EXPECT_EQ(s.ok("get_manual_controllers")[0]["keyboard_bindings"],
            (Json{{"increase_key", "F1"}, {"decrease_key", nullptr}, {"value_bindings", nullptr}}));
  EXPECT_EQ(s.ok("update_controller_keyboard_bindings", {{"controllerId", "c"}, {"valueBindings", Json::array()}}),
            nullptr);
  EXPECT_EQ(s.ok("get_manual_controllers")[0]["keyboard_bindings"]["value_bindings"], Json::array());

  EXPECT_EQ(s.err("update_controller_keyboard_bindings", {{"controllerId", "nope"}, {"increaseKey", "F2"}}),
            "Controller not found");
  const std::string bad = s.err("update_controller_keyboard_bindings", {{"controllerId", "c"}, {"increaseKey", 5}});
  EXPECT_TRUE(bad.starts_with("invalid args `increaseKey` for command `update_controller_keyboard_bindings`")) << bad;
  EXPECT_EQ(s.ok("get_manual_controllers")[0]["keyboard_bindings"]["value_bindings"], Json::array())
      << "a refused call changes nothing";
}

// Runs xdotool on the display: its one process holds the keys while it sleeps.
void xdotool(const std::string& display, const std::string& args) {
  const std::string line = fmt::format("DISPLAY={} xdotool {}", display, args);
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class HotkeysUnderX : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::Xvfb::installed() || std::system("command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "no Xvfb or xdotool";
    x.emplace();
    test::DriverOptions o;
    o.env["DISPLAY"] = x->display();
    s.emplace(o);
  }
  void bind(const std::string& id, Json args = {{"increaseKey", "Ctrl+a"}}) {
    args["controllerId"] = id;
    EXPECT_EQ(s->ok("update_controller_keyboard_bindings", args), nullptr);
  }
  // Holds Ctrl+a down until `seen` holds, and for `at_least` at any rate,
  // then lets go. One xdotool run reads both commands from a pipe, so that
  // neither waits for it to start; it ends once the server has taken the
  // keys. The most the keys can have been down: from the first command
  // sent to that end.
  std::chrono::milliseconds press(const std::function<bool()>& seen, std::chrono::milliseconds at_least = 0ms) {
    const std::string line = fmt::format("DISPLAY={} xdotool -", x->display());
    FILE* keys = ::popen(line.c_str(), "we");
    if (keys == nullptr) {
      ADD_FAILURE() << "cannot run " << line;
      return 0ms;
    }
    const auto before = std::chrono::steady_clock::now();
    std::fputs("keydown ctrl a\n", keys);
    std::fflush(keys);
    EXPECT_TRUE(test::eventually(seen)) << "the press was not seen";
    const auto held = std::chrono::steady_clock::now() - before;
    if (held < at_least) std::this_thread::sleep_for(at_least - held);
    std::fputs("keyup a ctrl\n", keys);
    EXPECT_EQ(::pclose(keys), 0) << line;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  }
  // The most actions a Default controller can take for a press down at most
  // `held`. The press acts at the first poll that sees it; a repeat comes at
  // a later poll still seeing it, 100 ms or more after the last action by
  // the listener's clock. A poll reads the keys after the action before it,
  // and takes the time after it read them, so the k-th repeat's poll read
  // the keys (k - 1) x 100 ms or more after the first: k - 1 < held / 100 ms.
  static std::size_t most_actions(std::chrono::milliseconds held) {
    return static_cast<std::size_t>(held / HotkeyManager::kRepeatInterval) + 2;
  }
  std::optional<test::Xvfb> x;
  std::optional<Session> s;
};

TEST_F(HotkeysUnderX, APressActsOnceAtItsStartAndAHoldRepeatsUpToTheMaximum) {
  s->ok("restore_controllers_from_frontend", {{"controllers", {controller("d"), controller("s", "Step")}}});
  bind("d");
  EXPECT_TRUE(s->driver.wait_log(
      R"([CustomParameterController] Updated keyboard bindings for 'Name d' - Increase: Some("Ctrl+a"), Decrease: None, Value bindings: 0)"));
  bind("s");
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Starting global hotkey monitoring"));

  // A tap: let go as soon as it acted. A repeat is not ruled out (the
  // listener's clock may see the press long), but only as many as the time
  // the keys were down allows; Step acts at the press alone.
  const auto tap = press([&] { return !s->injected("LMSK_s").empty(); });
  // The line may follow the injection it reports by a little.
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] increase 'Name d' -> 0.25 (combo: Ctrl+a)"));
  ASSERT_TRUE(s->driver.wait_for(
      [](const test::DriverOutput& o) { return o.events("custom_parameter_value_updated").size() >= 2; }));
  test::quiet_period(300ms);
  EXPECT_EQ(s->driver.count_log("[HotkeyManager] increase 'Name d' -> 0.25 (combo: Ctrl+a)"), 1u);
  EXPECT_EQ(s->injected("LMSK_s"), (std::vector<double>{0.25}));
  const auto tapped = s->injected("LMSK_d");
  EXPECT_LE(tapped.size(), most_actions(tap)) << "down " << tap.count() << " ms at most";
  // The press acts first, in controller order; repeats are d's alone.
  const auto updates = s->driver.events("custom_parameter_value_updated");
  EXPECT_EQ(updates[0], (Json{{"controller_id", "d"}, {"new_value", 0.25}, {"parameter_name", "LMSK_d"}}));
  EXPECT_EQ(updates[1], (Json{{"controller_id", "s"}, {"new_value", 0.25}, {"parameter_name", "LMSK_s"}}));
  for (std::size_t i = 2; i < updates.size(); ++i) EXPECT_EQ(updates[i]["controller_id"], Json("d")) << i;
  Json first_inject;
  for (const auto& request : s->driver.events("vts_parameter_request")) {
    if (request["type"] == "inject_parameter_values") {
      first_inject = request;
      break;
    }
  }
  EXPECT_EQ(first_inject["data"]["parameter_values"],
            (Json::array({{{"id", "LMSK_d"}, {"value", 0.25}, {"weight", 1.0}}})));

  // A hold, kept until the value has reached the maximum and stayed there.
  const auto hold = press([&] { return s->injected("LMSK_d").size() >= tapped.size() + 5; });
  test::quiet_period(300ms);
  const auto d = s->injected("LMSK_d");
  EXPECT_LE(d.size(), most_actions(tap) + most_actions(hold)) << "down " << hold.count() << " ms at most";
  ASSERT_GE(d.size(), 6u);
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], std::min(0.25 * static_cast<double>(i + 1), 1.0)) << i;
  EXPECT_EQ(s->injected("LMSK_s"), (std::vector<double>{0.25, 0.5})) << "Step rises once per press";
}

TEST_F(HotkeysUnderX, AStopFollowedAtOnceByAStartLeavesOnePoller) {
  s->ok("restore_controllers_from_frontend", {{"controllers", {controller("s", "Step")}}});
  bind("s");
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Starting global hotkey monitoring"));
  EXPECT_EQ(s->ok("start_global_hotkeys"), nullptr);
  EXPECT_TRUE(s->driver.wait_log("[CustomParameterController] Global hotkey monitoring started"));
  EXPECT_EQ(s->ok("stop_global_hotkeys"), nullptr);
  EXPECT_EQ(s->ok("start_global_hotkeys"), nullptr);
  EXPECT_TRUE(s->driver.wait_log("[CustomParameterController] Global hotkey monitoring stopped"));
  EXPECT_TRUE(s->driver.wait_log("[CustomParameterController] Global hotkey monitoring started", 2));
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Global hotkey monitoring stopped"));
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Starting global hotkey monitoring", 2));
  EXPECT_EQ(s->ok("is_global_hotkeys_running"), true);

  // Down long enough for a second poller to see it too.
  press([&] { return !s->injected("LMSK_s").empty(); }, 300ms);
  test::quiet_period(300ms);
  EXPECT_EQ(s->injected("LMSK_s"), (std::vector<double>{0.25}));

  EXPECT_EQ(s->ok("stop_global_hotkeys"), nullptr);
  EXPECT_EQ(s->ok("is_global_hotkeys_running"), false);
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Global hotkey monitoring stopped", 2));
  xdotool(x->display(), "keydown ctrl a sleep 0.3 keyup a ctrl");
  test::quiet_period(300ms);
  EXPECT_EQ(s->injected("LMSK_s"), (std::vector<double>{0.25})) << "a stopped manager reads no keys";
}

}  // namespace
}  // namespace lumisk
