// The hotkey manager's decisions without a display: the combination strings,
// and press and hold on scripted key lists with a scripted clock, applied to
// a real controller state, with every emit recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/recording_sink.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// X key codes of the usual layout.
constexpr KeyId kEsc = 9, kKey1 = 10, kMinus = 20, kBackspace = 22, kLCtrl = 37, kA = 38, kS = 39, kLShift = 50,
                kBackslash = 51, kRShift = 62, kLAlt = 64, kSpace = 65, kF4 = 70, kNumLock = 77, kNumpad1 = 87,
                kRCtrl = 105, kPrint = 107, kUp = 111, kLMeta = 133, kMenu = 135, kF20 = 198;

TEST(HotkeyCombination, Strings) {
  struct Row {
    std::string name;
    std::vector<KeyId> keys;  // ascending key codes, as the reader gives them
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, ""},
      {"control and a", {kLCtrl, kA}, "Ctrl+a"},
      {"modifiers sorted whatever the key order", {kLCtrl, kLAlt, kF4}, "Alt+Ctrl+F4"},
      {"modifiers alone", {kLShift, kLMeta}, "Meta+Shift"},
      {"all four modifiers", {kLCtrl, kLShift, kLAlt, kLMeta}, "Alt+Ctrl+Meta+Shift"},
      {"space is one space", {kLCtrl, kSpace}, "Ctrl+ "},
      {"keypad 1", {kNumpad1}, "Numpad1"},
      {"main row 1", {kKey1}, "1"},
      {"several main keys in reader order", {kA, kS}, "a+s"},
      {"both controls are one Ctrl", {kLCtrl, kRCtrl}, "Ctrl"},
      {"right control as left", {kA, kRCtrl}, "Ctrl+a"},
      {"both shifts and a", {kA, kLShift, kRShift}, "Shift+a"},
      {"backspace, escape, arrow", {kEsc, kBackspace, kUp}, "Escape+Backspace+ArrowUp"},
      {"minus and backslash", {kMinus, kBackslash}, "-+\\"},
      {"f20", {kF20}, "F20"},
      {"keys without a name are left out", {kLCtrl, kNumLock, kPrint, kMenu}, "Ctrl"},
  };
  for (const auto& row : rows) EXPECT_EQ(HotkeyManager::build_key_combo_string(row.keys), row.expected) << row.name;
  EXPECT_EQ(HotkeyManager::known_keys({kLCtrl, kNumLock, kA, kPrint, kMenu}), (std::vector<KeyId>{kLCtrl, kA}));
}

ValueBinding binding(std::string key, double value) { return ValueBinding{{}, std::move(key), value}; }

CustomParameterController controller(const std::string& id, ControlMode mode = ControlMode::Default) {
  CustomParameterController c;
  c.id = id;
  c.name = "Name " + id;
  c.parameter_name = "LMSK_" + id;
  c.min_value = 0;
  c.max_value = 1;
  c.step_size = 0.25;
  c.control_mode = mode;
  c.is_active = true;
  c.keyboard_bindings.increase_key = "Ctrl+a";
  return c;
}

// A manager over a controller state of the test's own, never started: the
// test plays the polling thread.
struct Scripted : testing::Test {
  test::TestApp t{1};
  Shared<CustomParameterControllerState> state = std::make_shared<Guarded<CustomParameterControllerState>>();
  HotkeyManager manager{t.app, state};
  HotkeyManager::Clock::time_point t0{};
  std::vector<KeyId> previous;

  void add(CustomParameterController c) {
    state->with([&](CustomParameterControllerState& s) { s.controllers.insert_or_assign(c.id, std::move(c)); });
  }
  double value(const std::string& id) {
    return state->with([&](CustomParameterControllerState& s) { return s.controllers.at(id).current_value; });
  }
  // One poll at t0 + at with these keys held.
  void poll(std::chrono::milliseconds at, std::vector<KeyId> keys) {
    manager.handle_combo_keys(keys, previous, t0 + at, HotkeyManager::kRepeatInterval);
    previous = std::move(keys);
  }
  // The values injected so far into `parameter`.
  std::vector<double> injected(const std::string& parameter) const {
    std::vector<double> out;
    for (const auto& e : t.sink->named("vts_parameter_request")) {
      const Json j = e.json();
      for (const auto& v : j["data"]["parameter_values"])
        if (v["id"] == parameter) out.push_back(v["value"].get<double>());
    }
    return out;
  }
};

TEST_F(Scripted, APressActsOnceThenEveryHundredMillisecondsWhileHeld) {
  add(controller("d"));
  poll(0ms, {kLCtrl, kA});
  const auto events = t.sink->all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vts_parameter_request");
  EXPECT_EQ(
      events[0].payload,
      R"({"data":{"face_found":false,"mode":"set","parameter_values":[{"id":"LMSK_d","value":0.25,"weight":1.0}]},)"
      R"("type":"inject_parameter_values"})");
  EXPECT_EQ(events[1].name, "custom_parameter_value_updated");
  EXPECT_EQ(events[1].payload, R"({"controller_id":"d","new_value":0.25,"parameter_name":"LMSK_d"})");

  for (auto at : {16ms, 50ms, 99ms}) poll(at, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_d"), (std::vector<double>{0.25}));
  // Each repeat counts from the poll that acted last, not from the press.
  for (auto at : {100ms, 150ms, 210ms, 305ms, 404ms, 505ms}) poll(at, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_d"), (std::vector<double>{0.25, 0.5, 0.75, 1, 1}));
  EXPECT_EQ(value("d"), 1);
  EXPECT_EQ(t.sink->named("custom_parameter_value_updated").size(), 5u);
}

TEST_F(Scripted, AStepControllerRisesOncePerPress) {
  add(controller("s", ControlMode::Step));
  for (auto at : {0ms, 100ms, 200ms, 300ms}) poll(at, {kLCtrl, kA});
  poll(316ms, {});
  for (auto at : {332ms, 500ms}) poll(at, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_s"), (std::vector<double>{0.25, 0.5}));
}

TEST_F(Scripted, ReleasingTheMainKeyMakesANewCombinationAndModifiersAloneNeverRepeat) {
  auto c = controller("m");
  c.keyboard_bindings.increase_key = "Ctrl";
  add(c);
  poll(0ms, {kLCtrl, kA});
  poll(50ms, {kLCtrl});
  for (auto at : {200ms, 400ms}) poll(at, {kLCtrl});
  // Switching from one Control key to the other is no new combination.
  poll(450ms, {kRCtrl});
  EXPECT_EQ(injected("LMSK_m"), (std::vector<double>{0.25}));
}

TEST_F(Scripted, AValueBindingActsOnThePressOnlyAndShadowsAnEqualIncreaseKey) {
  auto c = controller("v");
  c.keyboard_bindings.value_bindings = std::vector<ValueBinding>{binding("Ctrl+a", 5)};
  add(c);
  poll(0ms, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_v"), (std::vector<double>{1})) << "held within the range";
  // Held: the value binding does not act again, the equal increase key does.
  poll(100ms, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_v"), (std::vector<double>{1, 1}));

  state->with([](CustomParameterControllerState& s) {
    auto& b = s.controllers.at("v").keyboard_bindings;
    b.value_bindings = std::vector<ValueBinding>{binding("Ctrl+a", -3), binding("Ctrl+a", 0.5)};
    b.increase_key = std::nullopt;
  });
  poll(116ms, {});
  poll(132ms, {kLCtrl, kA});
  EXPECT_EQ(value("v"), 0) << "the first equal binding decides, raised to the minimum";
}

TEST_F(Scripted, IncreaseAndDecreaseOnOneCombinationBothApplyFromTheSameValue) {
  auto c = controller("b");
  c.current_value = 0.5;
  c.keyboard_bindings.decrease_key = "Ctrl+a";
  add(c);
  auto other = controller("o");  // a second controller on the same keys changes too
  add(other);
  auto off = controller("x");
  off.is_active = false;
  add(off);
  ASSERT_TRUE(manager.handle_key_combo_action("Ctrl+a", true));
  EXPECT_EQ(injected("LMSK_b"), (std::vector<double>{0.75, 0.25}));
  EXPECT_EQ(value("b"), 0.25);
  EXPECT_EQ(injected("LMSK_o"), (std::vector<double>{0.25}));
  EXPECT_TRUE(injected("LMSK_x").empty()) << "an inactive controller never changes";
  EXPECT_EQ(value("x"), 0);
  ASSERT_TRUE(manager.handle_key_combo_action("", true));
  EXPECT_EQ(t.sink->named("vts_parameter_request").size(), 3u);
}

TEST_F(Scripted, ConditionsNotMetSendTheUnchangedValue) {
  auto source = controller("src");
  source.keyboard_bindings.increase_key = std::nullopt;
  source.current_value = 0;
  add(source);
  auto gated = controller("g");
  gated.current_value = 0.5;
  gated.conditional_settings.enabled = true;
  gated.conditional_settings.conditions.push_back(Condition{{}, "k", "LMSK_src", ConditionOperator::GreaterThan, 0.5});
  add(gated);
  poll(0ms, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_g"), (std::vector<double>{0.5}));
  EXPECT_EQ(value("g"), 0.5);
  EXPECT_EQ(t.sink->named("custom_parameter_value_updated").back().payload,
            R"({"controller_id":"g","new_value":0.5,"parameter_name":"LMSK_g"})");
  EXPECT_FALSE(state->with([](CustomParameterControllerState& s) { return s.controllers.at("g").last_update; }));

  // Once the source allows it, the same keys move the value.
  state->with([](CustomParameterControllerState& s) { s.controllers.at("src").current_value = 1; });
  poll(100ms, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_g"), (std::vector<double>{0.5, 0.75}));
  EXPECT_TRUE(state->with([](CustomParameterControllerState& s) { return s.controllers.at("g").last_update; }));
}

TEST_F(Scripted, AFailedInjectEndsTheCombinationWithTheEmittersText) {
  add(controller("a1"));
  add(controller("a2"));
  t.sink->refuse("window gone");
  const auto done = manager.handle_key_combo_action("Ctrl+a", true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "window gone");
  t.sink->accept();
  // The first change was stored before its send failed; the second was dropped.
  EXPECT_EQ(value("a1"), 0.25);
  EXPECT_EQ(value("a2"), 0);
  // A failed press does not stop the hold from repeating later.
  t.sink->refuse("window gone");
  poll(0ms, {kLCtrl, kA});
  t.sink->accept();
  poll(100ms, {kLCtrl, kA});
  EXPECT_EQ(injected("LMSK_a1"), (std::vector<double>{0.75}));
}

}  // namespace
}  // namespace lumisk
