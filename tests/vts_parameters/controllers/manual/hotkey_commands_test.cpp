// The global hotkeys end to end: the driver process under Xvfb, keys held by
// xdotool (one process holds them while it sleeps), and the four commands.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/xvfb.h"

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
  // A short press; a press the poller did not see changes nothing, so it is
  // made again until `seen` holds. It is kept well below the 100 ms repeat
  // interval, so that a key-up that comes late is still no hold.
  void tap(const std::function<bool()>& seen) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      xdotool(x->display(), "keydown ctrl a sleep 0.03 keyup a ctrl");
      if (test::eventually(seen, 5s)) return;
    }
    ADD_FAILURE() << "no press was seen";
  }
  std::optional<test::Xvfb> x;
  std::optional<Session> s;
};

TEST_F(HotkeysUnderX, ATapIncreasesOnceAndAHoldRepeatsUpToTheMaximum) {
  s->ok("restore_controllers_from_frontend", {{"controllers", {controller("d"), controller("s", "Step")}}});
  bind("d");
  EXPECT_TRUE(s->driver.wait_log(
      R"([CustomParameterController] Updated keyboard bindings for 'Name d' - Increase: Some("Ctrl+a"), Decrease: None, Value bindings: 0)"));
  bind("s");
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] Starting global hotkey monitoring"));

  tap([&] { return s->injected("LMSK_d").size() >= 1; });
  // The line may follow the injection it reports by a little.
  EXPECT_TRUE(s->driver.wait_log("[HotkeyManager] increase 'Name d' -> 0.25 (combo: Ctrl+a)"));
  test::quiet_period(300ms);
  EXPECT_EQ(s->driver.count_log("[HotkeyManager] increase 'Name d' -> 0.25 (combo: Ctrl+a)"), 1u);
  EXPECT_EQ(s->injected("LMSK_d"), (std::vector<double>{0.25}));
  EXPECT_EQ(s->injected("LMSK_s"), (std::vector<double>{0.25}));
  const auto updates = s->driver.events("custom_parameter_value_updated");
  ASSERT_EQ(updates.size(), 2u);
  for (const auto& u : updates) EXPECT_EQ(u["new_value"], 0.25);
  EXPECT_EQ(updates[0]["controller_id"], "d");
  EXPECT_EQ(updates[0], (Json{{"controller_id", "d"}, {"new_value", 0.25}, {"parameter_name", "LMSK_d"}}));
  const auto requests = s->driver.events("vts_parameter_request");
  const Json first_inject = requests.at(requests.size() - 2);
  EXPECT_EQ(first_inject["data"]["parameter_values"],
            (Json::array({{{"id", "LMSK_d"}, {"value", 0.25}, {"weight", 1.0}}})));

  xdotool(x->display(), "keydown ctrl a sleep 1.2 keyup a ctrl");
  EXPECT_TRUE(test::eventually([&] { return s->injected("LMSK_d").size() >= 6; }));
  test::quiet_period(300ms);
  const auto d = s->injected("LMSK_d");
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(std::vector<double>(d.begin(), d.begin() + 4), (std::vector<double>{0.25, 0.5, 0.75, 1}));
  for (std::size_t i = 4; i < d.size(); ++i) EXPECT_EQ(d[i], 1) << "repeat " << i;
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

  xdotool(x->display(), "keydown ctrl a sleep 0.3 keyup a ctrl");
  EXPECT_TRUE(test::eventually([&] { return !s->injected("LMSK_s").empty(); }));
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
