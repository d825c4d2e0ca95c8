// The gamepad monitor's own rules, on the real monitor thread over a
// scripted input layer: the poll's tolerance, the event path's thresholds,
// record creation, reuse of a running monitor, a layer that cannot start,
// and the injection following the selected pad as it leaves and returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamepad/gamepad_test_support.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "vts_parameters/controllers/gamepad/gamepad_manager.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using test::PadScript;

// Runs the real monitor thread against a PadScript, which the tests change while the thread reads
// it. Results are seen through the events in t.sink and the records in the shared state.
class GamepadMonitor : public ::testing::Test {
 protected:
  // gtest calls this even after a failed ASSERT and before the fixture's members are destroyed.
  void TearDown() override {
    // The monitor must be gone before the application is.
    test::wait_monitor_gone(state());
  }

  Shared<GamepadState> state() { return t.app.state<Shared<GamepadState>>(); }

  void start(VtsIntegration vts = VtsIntegration::Off) {
    // The manager is a temporary that is gone when this line ends, while the monitor it started
    // goes on. Each call passes the same script, so the script can count how many input layers
    // were created.
    GamepadManager(t.app, state(), vts, test::scripted_input(script)).start_monitoring();
  }

  std::size_t count(std::string_view event) { return t.sink->named(event).size(); }

  // The payload text of the last event `name`.
  std::string last(std::string_view event) {
    auto events = t.sink->named(event);
    // With no such event yet the result is empty, as back() on an empty vector is undefined.
    return events.empty() ? "" : events.back().payload;
  }

  std::optional<GamepadData> record(const std::string& id) {
    // The record is returned by value, so a test can look at it while the monitor goes on changing
    // the state.
    return state()->with([&](GamepadState& s) { return s.get_gamepad_data(id); });
  }

  test::TestApp t;
  std::shared_ptr<PadScript> script = std::make_shared<PadScript>();
};

TEST_F(GamepadMonitor, PollIgnoresDriftUpToTheToleranceAndKeepsTheStoredValue) {
  script->pads.emplace(3, test::standard_pad(3));
  start();
  // Once the list is out, the pad's record exists; an axis moved earlier could become part of the
  // new record instead of a change.
  t.sink->wait_for(kGamepadListChanged, 1);

  script->set_axis(3, PadAxis::LeftStickX, 0.5f);
  auto moved = t.sink->wait_for(kGamepadAxisChanged, 1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].payload, R"({"axis":"LeftStickX","gamepadId":"3","value":0.5})");

  // 0.505 is 0.005 away from the stored 0.5 and must be ignored; 0.52 further down is 0.02 away
  // and must be reported.
  script->set_axis(3, PadAxis::LeftStickX, 0.505f);
  // That no event comes can only be shown by waiting a while and counting again.
  test::quiet_period(std::chrono::milliseconds(200));
  EXPECT_EQ(count(kGamepadAxisChanged), 1u);
  // The stored value must stay 0.5 and not follow the ignored reading. If it did follow, a stick
  // moving slowly in tiny steps would never be reported.
  EXPECT_EQ(record("3")->axes.at("LeftStickX").value, 0.5f);

  script->set_axis(3, PadAxis::LeftStickX, 0.52f);
  auto again = t.sink->wait_for(kGamepadAxisChanged, 2);
  ASSERT_EQ(again.size(), 2u);
  // 0.52f widened to double, which is how the payload prints it.
  EXPECT_EQ(again[1].payload, R"({"axis":"LeftStickX","gamepadId":"3","value":0.5199999809265137})");
  // The axis rests at 0.52 now, so further polls must not repeat the event.
  test::quiet_period(std::chrono::milliseconds(100));
  EXPECT_EQ(count(kGamepadAxisChanged), 2u);
}

// One scripted input event and the exact change event it has to cause.
struct EventRow {
  const char* name;
  PadEvent event;
  // The change event's payload, or "" when the event is dropped.
  const char* payload;
};

// Adds the parameter through WithParamInterface, because GamepadMonitor already derives from
// ::testing::Test and TestWithParam would bring in a second copy of it.
class GamepadEventPath : public GamepadMonitor, public ::testing::WithParamInterface<EventRow> {};

// The pad has no trigger button or axis: a trigger-axis event finds no
// "LeftTrigger" entry, while the LT button entry exists from creation on.
// The layer reports no button state, so the poll leaves the buttons to the
// event path alone.
TEST_P(GamepadEventPath, StoresAndEmitsExactly) {
  auto pad = test::standard_pad(0);
  pad.buttons.clear();
  script->pads.emplace(0, pad);
  start();
  t.sink->wait_for(kGamepadListChanged, 1);
  script->push(GetParam().event);
  // Events are handled in order: once the marker's change is out, the
  // scripted event has been handled too.
  script->push({PadEvent::Kind::ButtonPressed, 0, PadButton::East});
  // No row uses the East button, so this payload cannot be mistaken for a row's own event.
  const std::string marker = R"({"button":"B","gamepadId":"0","pressed":true,"value":1.0})";
  // Collects button and axis changes together in the order they were emitted and leaves out list
  // events.
  auto changes = [&] {
    std::vector<std::string> out;
    for (const auto& e : t.sink->all()) {
      if (e.name == kGamepadButtonChanged || e.name == kGamepadAxisChanged) out.push_back(e.payload);
    }
    return out;
  };
  ASSERT_TRUE(test::eventually([&] {
    auto c = changes();
    return !c.empty() && c.back() == marker;
  }));
  std::vector<std::string> expected;
  if (*GetParam().payload != '\0') expected.push_back(GetParam().payload);
  expected.push_back(marker);
  // Comparing the whole list also catches an extra event, or a row that should have been dropped
  // but was not.
  EXPECT_EQ(changes(), expected);
}

// The press limits are exclusive: a trigger at 0.05 is not pressed and at 0.06 it is, and a face
// button at exactly 0.5 is not pressed. The stick row expects an event even for 0.0. Pad 9 is
// never added to the script, so its event finds no record.
INSTANTIATE_TEST_SUITE_P(
    Rows, GamepadEventPath,
    ::testing::Values(
        EventRow{"TriggerAtFiveHundredthsIsNotPressed",
                 {PadEvent::Kind::ButtonChanged, 0, PadButton::LeftTrigger, PadAxis::Unknown, 0.05f},
                 R"({"button":"LT","gamepadId":"0","pressed":false,"value":0.05000000074505806})"},
        EventRow{"TriggerAtSixHundredthsIsPressed",
                 {PadEvent::Kind::ButtonChanged, 0, PadButton::RightTrigger, PadAxis::Unknown, 0.06f},
                 R"({"button":"RT","gamepadId":"0","pressed":true,"value":0.05999999865889549})"},
        EventRow{"FaceButtonAtHalfIsNotPressed",
                 {PadEvent::Kind::ButtonChanged, 0, PadButton::South, PadAxis::Unknown, 0.5f},
                 R"({"button":"A","gamepadId":"0","pressed":false,"value":0.5})"},
        EventRow{"ReleasedButton",
                 {PadEvent::Kind::ButtonReleased, 0, PadButton::DPadUp},
                 R"({"button":"DPadUp","gamepadId":"0","pressed":false,"value":0.0})"},
        EventRow{"RepeatIsIgnored", {PadEvent::Kind::ButtonRepeated, 0, PadButton::South}, ""},
        EventRow{"UnknownButtonIsDropped", {PadEvent::Kind::ButtonPressed, 0, PadButton::Unknown}, ""},
        EventRow{"DPadAxisIsDropped", {PadEvent::Kind::AxisChanged, 0, PadButton::Unknown, PadAxis::DPadX, 1.0f}, ""},
        EventRow{"TriggerAxisAbsentAtCreationIsDropped",
                 {PadEvent::Kind::AxisChanged, 0, PadButton::Unknown, PadAxis::LeftZ, 0.7f},
                 ""},
        EventRow{"EventOfAPadWithoutRecordIsDropped", {PadEvent::Kind::ButtonPressed, 9, PadButton::South}, ""},
        EventRow{"StickAxisEmitsEveryEvent",
                 {PadEvent::Kind::AxisChanged, 0, PadButton::Unknown, PadAxis::RightStickY, 0.0f},
                 R"({"axis":"RightStickY","gamepadId":"0","value":0.0})"}),
    test::RowName{});

TEST_F(GamepadMonitor, TwoEqualButtonEventsGiveTwoEvents) {
  auto pad = test::standard_pad(0);
  // Without button state from the layer the poll reports no buttons, so both events must come from
  // the two pushes.
  pad.buttons.clear();
  script->pads.emplace(0, pad);
  start();
  t.sink->wait_for(kGamepadListChanged, 1);
  script->push({PadEvent::Kind::ButtonPressed, 0, PadButton::South});
  script->push({PadEvent::Kind::ButtonPressed, 0, PadButton::South});
  EXPECT_EQ(t.sink->wait_for(kGamepadButtonChanged, 2).size(), 2u);
  // Leaves time for a surplus third event to show up before the final count.
  test::quiet_period(std::chrono::milliseconds(50));
  EXPECT_EQ(count(kGamepadButtonChanged), 2u);
}

struct PowerRow {
  const char* name;
  PadPower power;
  const char* json;
};

// Needs no monitor thread: the record is built directly from a scripted layer.
class GamepadPower : public ::testing::TestWithParam<PowerRow> {};

TEST_P(GamepadPower, RecordCarriesThePowerState) {
  auto script = std::make_shared<PadScript>();
  auto pad = test::standard_pad(1);
  pad.power = GetParam().power;
  script->pads.emplace(1, pad);
  test::ScriptedLayer layer(script);
  EXPECT_EQ(json::dump(json::write(create_gamepad_data(layer, pad.description))["powerInfo"]), GetParam().json);
}

// Wired and Charged give a level of 100 although the row's number is 0, while Discharging and
// Charging pass their number on. Unknown gives null rather than 0, and only Charging and Charged
// count as charging.
INSTANTIATE_TEST_SUITE_P(
    Rows, GamepadPower,
    ::testing::Values(
        PowerRow{"Unknown", {PadPower::Kind::Unknown, 0}, R"({"batteryLevel":null,"isCharging":false})"},
        PowerRow{"Wired", {PadPower::Kind::Wired, 0}, R"({"batteryLevel":100.0,"isCharging":false})"},
        PowerRow{"Discharging", {PadPower::Kind::Discharging, 70}, R"({"batteryLevel":70.0,"isCharging":false})"},
        PowerRow{"Charging", {PadPower::Kind::Charging, 20}, R"({"batteryLevel":20.0,"isCharging":true})"},
        PowerRow{"Charged", {PadPower::Kind::Charged, 0}, R"({"batteryLevel":100.0,"isCharging":true})"}),
    test::RowName{});

TEST(GamepadRecord, TriggersFromButtonsOrAxesAndOnlyWhenPresent) {
  auto script = std::make_shared<PadScript>();
  auto bare = test::standard_pad(1, "No Triggers");
  auto axes_only = test::standard_pad(2, "Axis Triggers");
  axes_only.axes[PadAxis::LeftZ] = 0.25f;
  // An axis that is present but at rest must still get its RightTrigger entry: presence decides,
  // not the value.
  axes_only.axes[PadAxis::RightZ] = 0.0f;
  script->pads.emplace(1, bare);
  script->pads.emplace(2, axes_only);
  test::ScriptedLayer layer(script);

  auto none = create_gamepad_data(layer, bare.description);
  // LT, RT and C are among the 19 buttons even though this pad has none of them, whereas trigger
  // axes appear only if the pad has them.
  EXPECT_EQ(none.buttons.size(), 19u);
  EXPECT_EQ(none.buttons.at("LT"), (ButtonState{false, 0.0f}));
  EXPECT_EQ(none.buttons.at("RT"), (ButtonState{false, 0.0f}));
  EXPECT_EQ(none.buttons.at("C"), (ButtonState{false, 0.0f}));
  EXPECT_FALSE(none.axes.contains("LeftTrigger"));
  EXPECT_FALSE(none.axes.contains("RightTrigger"));
  EXPECT_EQ(none.axes.size(), 4u);

  // Without trigger buttons the trigger axes give the LT and RT depth.
  auto from_axes = create_gamepad_data(layer, axes_only.description);
  EXPECT_EQ(from_axes.axes.at("LeftTrigger"), (AxisState{0.25f, "LeftTrigger"}));
  EXPECT_EQ(from_axes.axes.at("RightTrigger"), (AxisState{0.0f, "RightTrigger"}));
  EXPECT_EQ(from_axes.buttons.at("LT"), (ButtonState{true, 0.25f}));
  EXPECT_EQ(from_axes.buttons.at("RT"), (ButtonState{false, 0.0f}));
  // The first 60 characters end right after the "buttons" key, so this pins the order of the keys
  // without spelling out the whole record.
  EXPECT_EQ(json::dump(json::write(from_axes)).substr(0, 60),
            R"({"id":"2","name":"Axis Triggers","connected":true,"buttons":)");
}

TEST_F(GamepadMonitor, AStartWhileRunningKeepsOneThreadAndTurnsInjectionOn) {
  script->pads.emplace(0, test::standard_pad(0));
  // Injection sends the selected pad's values, so the selection is made first; the lack of
  // requests below is then due to VtsIntegration::Off alone.
  state()->with([](GamepadState& s) { s.selected_gamepad_id = "0"; });
  start(VtsIntegration::Off);
  t.sink->wait_for(kGamepadListChanged, 1);
  test::quiet_period(std::chrono::milliseconds(100));
  EXPECT_EQ(count(kParameterRequestEvent), 0u);

  start(VtsIntegration::On);
  EXPECT_EQ(t.sink->wait_for(kParameterRequestEvent, 3).size(), 3u);
  // A basic start leaves the injection on.
  start(VtsIntegration::Off);
  // Counted after the basic start, so the three further requests show that it did not switch
  // injection off.
  const auto before = count(kParameterRequestEvent);
  EXPECT_EQ(t.sink->wait_for(kParameterRequestEvent, before + 3).size(), before + 3);
  // One layer and one list event in total: the later starts reused the running thread and did not
  // scan again.
  EXPECT_EQ(script->layers_created, 1);
  EXPECT_EQ(count(kGamepadListChanged), 1u);
  EXPECT_TRUE(state()->with([](GamepadState& s) { return s.monitor->is_running(); }));
}

TEST_F(GamepadMonitor, StopThenStartRescansWithANewThreadAndKeepsTheSelection) {
  script->pads.emplace(0, test::standard_pad(0));
  start();
  t.sink->wait_for(kGamepadListChanged, 1);
  state()->with([](GamepadState& s) {
    s.selected_gamepad_id = "0";
    s.monitor->stop();
  });
  // Follows the stop at once, without waiting for the old thread to end. The new monitor must
  // still scan, create a second layer and be marked as running.
  start();
  EXPECT_EQ(t.sink->wait_for(kGamepadListChanged, 2).size(), 2u);
  EXPECT_TRUE(state()->with([](GamepadState& s) { return s.monitor->is_running(); }));
  EXPECT_EQ(script->layers_created, 2);
  EXPECT_EQ(state()->with([](GamepadState& s) { return s.selected_gamepad_id; }), std::optional<std::string>("0"));
}

TEST_F(GamepadMonitor, ALayerThatCannotStartEndsTheMonitorAndClearsTheFlag) {
  script->failure = "No joystick support";
  ::testing::internal::CaptureStderr();
  start();
  EXPECT_TRUE(
      test::eventually([&] { return !state()->with([](GamepadState& s) { return s.monitor->is_running(); }); }));
  // The thread has to be finished before the capture ends, or its message could be missing from
  // the text.
  test::wait_monitor_gone(state());
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to initialize gamepad system: No joystick support\n"), std::string::npos);
  EXPECT_TRUE(t.sink->all().empty());

  // The next start tries again.
  script->failure.clear();
  // The script holds no pads here, so the list event also shows that a scan finding nothing is
  // announced.
  start();
  EXPECT_EQ(t.sink->wait_for(kGamepadListChanged, 1).size(), 1u);
}

TEST_F(GamepadMonitor, InjectionFollowsTheSelectedPadAsItLeavesAndComesBack) {
  script->pads.emplace(4, test::standard_pad(4));
  state()->with([](GamepadState& s) { s.selected_gamepad_id = "4"; });
  start(VtsIntegration::On);
  t.sink->wait_for(kParameterRequestEvent, 2);

  {
    // The pad and its event change under one lock, so the monitor cannot see one without the
    // other. The block ends before the waiting starts, because the monitor needs the lock to go
    // on.
    std::lock_guard lock(script->mutex);
    script->pads.erase(4);
    script->events.push_back({PadEvent::Kind::Disconnected, 4});
  }
  ASSERT_EQ(t.sink->wait_for(kGamepadDisconnected, 1).size(), 1u);
  EXPECT_EQ(last(kGamepadDisconnected), R"("4")");
  // The new list is an event of its own and may come after the disconnect event, hence the
  // repeated check.
  EXPECT_TRUE(test::eventually([&] { return last(kGamepadListChanged) == "[]"; }));
  // A request already on its way may still arrive in these 50 ms; after that the count has to
  // stand still for another 150 ms.
  test::quiet_period(std::chrono::milliseconds(50));
  const auto stopped = count(kParameterRequestEvent);
  test::quiet_period(std::chrono::milliseconds(150));
  EXPECT_EQ(count(kParameterRequestEvent), stopped);
  // The selection outlives the pad, which is what lets injection resume below without a new
  // choice.
  EXPECT_EQ(state()->with([](GamepadState& s) { return s.selected_gamepad_id; }), std::optional<std::string>("4"));

  {
    std::lock_guard lock(script->mutex);
    // The same id under another name: the connected event must carry the new name, not the one
    // from the old record.
    script->pads.emplace(4, test::standard_pad(4, "Back Again"));
    script->events.push_back({PadEvent::Kind::Connected, 4});
  }
  auto connected = t.sink->wait_for(kGamepadConnected, 1);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].json()["name"], "Back Again");
  EXPECT_EQ(t.sink->wait_for(kParameterRequestEvent, stopped + 2).size(), stopped + 2);
}

}  // namespace
}  // namespace lumisk
