// The real SDL2 layer under the real monitor, driven by SDL's virtual
// joysticks (this machine has no uinput): the commands as the page calls
// them, the pad record, the event path of the triggers, the injection of the
// selected pad and a pad leaving.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "gamepad/gamepad_test_support.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "vts_parameters/controllers/gamepad/gamepad_manager.h"
#include "vts_parameters/controllers/gamepad/gamepad_parameters.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

// Whether `out` holds these lines in this order. Lines of other threads
// (the monitor's own, a command's) may fall between them.
testing::AssertionResult has_lines_in_order(const std::string& out, std::initializer_list<std::string> lines) {
  // The offset just past the last matched line. Each search starts there, so one line of output
  // cannot serve two expected lines: with "a\nx\nb\n", the order a, b is found and b, a is not.
  std::size_t at = 0;
  for (const auto& line : lines) {
    std::size_t found = std::string::npos;
    for (std::size_t from = at; from < out.size();) {
      // Text after the last newline is an unfinished line and is not compared.
      const auto end = out.find('\n', from);
      if (end == std::string::npos) break;
      // The whole line has to match; an expected text that is only part of a line does not count.
      if (out.compare(from, end - from, line) == 0 && end - from == line.size()) {
        found = end + 1;
        break;
      }
      from = end + 1;
    }
    if (found == std::string::npos)
      return testing::AssertionFailure() << "no line \"" << line << "\" in order in:\n" << out;
    at = found;
  }
  return testing::AssertionSuccess();
}

// A virtual game controller: SDL lays it out itself (buttons in SDL's
// controller order, six axes), as its own driver.
class VirtualPad {
 public:
  explicit VirtualPad(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    // SDL checks this field and refuses to attach a description whose version it does not know.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    // SDL's button numbers start at 0 and the right direction of the pad is 14, so this asks for
    // 15 buttons.
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.vendor_id = 0x1234;
    // SDL names a controller after its mapping, which it keeps per device
    // kind: every pad of a test is a kind of its own.
    static Uint16 next_product = 0x5600;
    desc.product_id = next_product++;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) throw std::runtime_error(SDL_GetError());
    m_joystick = SDL_JoystickOpen(index);
    if (m_joystick == nullptr) throw std::runtime_error(SDL_GetError());
    // Kept because a device index can shift when pads come and go, while the instance id stays
    // with this joystick. It is also the id the tests compare with the one the monitor reports.
    m_id = SDL_JoystickInstanceID(m_joystick);
  }
  ~VirtualPad() { detach(); }
  // A copy would hold the same joystick handle and close it a second time.
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  std::string id() const { return std::to_string(m_id); }
  void set_axis(SDL_GameControllerAxis axis, Sint16 value) { SDL_JoystickSetVirtualAxis(m_joystick, axis, value); }
  void set_button(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0);
  }
  // A trigger's depth 0 to 1: SDL maps the joystick's full range onto it.
  void set_trigger(SDL_GameControllerAxis axis, float depth) {
    // Depth 0 gives -32768 and depth 1 gives 32767. For 0.06 the sum is 3932.1 - 32768, which the
    // cast cuts to -28835.
    set_axis(axis, static_cast<Sint16>(depth * 65535.0f - 32768.0f));
  }
  // May be called more than once: the null handle marks a pad that is already gone, so the
  // destructor after an explicit detach does nothing. SDL detaches by device index, hence the
  // search for the index that now has this instance id.
  void detach() {
    if (m_joystick == nullptr) return;
    SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_JoystickGetDeviceInstanceID(index) == m_id) SDL_JoystickDetachVirtual(index);
    }
  }

 private:
  SDL_Joystick* m_joystick = nullptr;
  SDL_JoystickID m_id = -1;
};

class SdlVirtualPad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the subsystem starts, because SDL installs its handlers for SIGINT and
    // SIGTERM while it initialises.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The virtual driver lives as long as the joystick subsystem: the test
    // keeps it up across the monitor's own start and stop of SDL.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  // SDL counts the starts of a subsystem; this gives back the one taken in the set-up.
  static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }

  // Runs after the pads of the test body are destroyed but before `t` is, so the monitor thread is
  // joined while the application it uses still exists. A test may have stopped the monitor
  // already; the second stop does no harm.
  void TearDown() override {
    (void)call("stop_gamepad_monitoring");
    test::wait_monitor_gone(state());
  }

  CommandAnswer call(std::string name, Json args = Json::object()) {
    return test::call_command(t.app, std::move(name), std::move(args));
  }
  Shared<GamepadState> state() { return t.app.state<Shared<GamepadState>>(); }
  // Reads the record straight from the shared state, without the command. An id the monitor does
  // not know can give an empty result, and the tests dereference it unchecked, so they first wait
  // until the pad is listed.
  std::optional<GamepadData> record(const std::string& id) {
    return state()->with([&](GamepadState& s) { return s.get_gamepad_data(id); });
  }

  test::TestApp t;
};

TEST_F(SdlVirtualPad, NoPadsGiveAnEmptyListAndTheHelpLines) {
  ::testing::internal::CaptureStdout();
  auto answer = call("start_gamepad_monitoring");
  // The stop may only come after the first list, or the monitor could be stopped before its
  // initial scan is reported.
  auto lists = t.sink->wait_for(kGamepadListChanged, 1);
  (void)call("stop_gamepad_monitoring");
  // The thread has to be gone before the captured text is taken, so that its last lines are in it.
  test::wait_monitor_gone(state());
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].payload, "[]");
  // The command and the monitor thread write at the same time, so an order is only asked for
  // within each group of lines, not between the two.
  EXPECT_TRUE(has_lines_in_order(out, {"[Gamepad] Starting gamepad monitoring (basic mode)",
                                       "[Gamepad] Gamepad monitoring started successfully"}));
  EXPECT_TRUE(has_lines_in_order(out, {"Scanning for gamepads...", "Initial scan found 0 gamepads",
                                       "No gamepads detected initially. Waiting for connections...",
                                       "If you have controllers connected, try unplugging and replugging them."}));
  EXPECT_NE(out.find("Stopping gamepad monitoring\n"), std::string::npos) << out;
}

TEST_F(SdlVirtualPad, ListsThePadAndReadsTheTriggersThroughTheEventPath) {
  VirtualPad pad("Lumisk Virtual Pad");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(call("start_gamepad_monitoring").ok);
  t.sink->wait_for(kGamepadListChanged, 1);
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_lines_in_order(
      out, {"Found gamepad: " + pad.id() + " - Lumisk Virtual Pad (mapping: Driver)", "  Trigger support: Available"}));

  auto list = call("get_gamepad_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(json::dump(list.value), R"([{"id":")" + pad.id() +
                                        R"(","name":"Lumisk Virtual Pad","isConnected":true,)"
                                        R"("powerInfo":{"batteryLevel":null,"isCharging":false},)"
                                        R"("controllerType":"directInput"}])");
  auto data = call("get_gamepad_data", {{"gamepadId", pad.id()}});
  ASSERT_TRUE(data.ok);
  EXPECT_EQ(data.value["buttons"].size(), 19u);
  EXPECT_EQ(json::dump(data.value["axes"]["LeftTrigger"]), R"({"value":0.0,"name":"LeftTrigger"})");
  std::vector<std::string> axes;
  for (const auto& [name, axis] : data.value["axes"].items()) axes.push_back(name);
  EXPECT_EQ(axes, (std::vector<std::string>{"LeftStickX", "LeftStickY", "LeftTrigger", "RightStickX", "RightStickY",
                                            "RightTrigger"}));

  // 0.06 and 0.05 lie close together on the two sides of the point where a trigger counts as
  // pressed: the test expects the button down at the first and up at the second.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.06f);
  // The trigger's button and its axis are two writes of the record: wait for both.
  ASSERT_TRUE(test::eventually([&] {
    const auto now = record(pad.id());
    return now->buttons.at("LT").value > 0.055f && std::abs(now->axes.at("LeftTrigger").value - 0.06f) < 0.0005f;
  })) << record(pad.id())->axes.at("LeftTrigger").value;
  EXPECT_TRUE(record(pad.id())->buttons.at("LT").pressed);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.05f);
  // The record held about 0.06 until now, so a value under 0.0505 can only come from the new
  // position. The small margin allows for the rounding of SDL's integer scale.
  ASSERT_TRUE(test::eventually([&] { return record(pad.id())->buttons.at("LT").value < 0.0505f; }));
  EXPECT_FALSE(record(pad.id())->buttons.at("LT").pressed);
  auto changes = t.sink->named(kGamepadButtonChanged);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().json()["button"], "LT");
  EXPECT_EQ(changes.back().json()["pressed"], false);

  // Stick Y is positive when pushed up; SDL counts it downwards.
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32767);
  // -32767 has the same size as the largest positive axis value, so turned over it is full scale
  // and can be compared with exactly 1.0.
  ASSERT_TRUE(test::eventually([&] { return record(pad.id())->axes.at("LeftStickY").value == 1.0f; }));
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(test::eventually([&] { return record(pad.id())->buttons.at("A").pressed; }));
}

TEST_F(SdlVirtualPad, InjectsTheSelectedPadUntilItLeaves) {
  // Held by pointer so that the test can take the pad away halfway through.
  auto pad = std::make_unique<VirtualPad>("Lumisk Virtual Pad");
  const auto id = pad->id();
  ASSERT_TRUE(call("start_gamepad_monitoring").ok);
  t.sink->wait_for(kGamepadListChanged, 1);
  ::testing::internal::CaptureStdout();
  // An unknown id is refused: both calls log the attempt, but only the second logs success. The
  // output is compared as a whole, so the monitor must print nothing meanwhile.
  auto unknown = call("set_selected_gamepad", {{"gamepadId", "9"}});
  auto selected = call("set_selected_gamepad", {{"gamepadId", id}});
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[Gamepad] Setting selected gamepad to: Some(\"9\")\n"
            "[Gamepad] Setting selected gamepad to: Some(\"" +
                id +
                "\")\n"
                "[Gamepad] Selected gamepad updated successfully\n");
  ASSERT_TRUE(selected.ok) << json::dump(selected.value);
  // A start with VTS while the basic monitor runs turns its injection on.
  ASSERT_TRUE(call("start_gamepad_monitoring_with_vts").ok);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Gamepad '9' not found");

  pad->set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  ASSERT_EQ(t.sink->wait_for(kParameterRequestEvent, 3).size(), 3u);
  // The clock starts before the first count and stops after the second, so the measured time
  // covers the whole counted interval and a slow machine cannot break the upper bound. A sleep of
  // 1000 ms allows 1000 / 16 + 1 = 63 requests. The lower bound of 5 only shows that requests keep
  // coming.
  const auto began = std::chrono::steady_clock::now();
  const auto before = t.sink->named(kParameterRequestEvent).size();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = t.sink->named(kParameterRequestEvent).size();
  const auto slept =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  // One request a pass, and a pass ends with a 16 ms pause: at most one a
  // 16 ms, however long the test itself slept.
  EXPECT_LE(after - before, static_cast<std::size_t>(slept / 16) + 1) << "in " << slept << " ms";
  EXPECT_GE(after - before, 5u);
  EXPECT_TRUE(state()->with([](GamepadState& s) { return s.monitor->is_running(); }));

  auto request = t.sink->named(kParameterRequestEvent).back().json();
  EXPECT_EQ(request["type"], "inject_parameter_data");
  // 61 is the length of the expected text up to and including the opening bracket, so this also
  // fixes the order of the keys in front of the values.
  EXPECT_EQ(json::dump(request).substr(0, 61), R"({"data":{"face_found":false,"mode":"set","parameter_values":[)");
  const auto& values = request["data"]["parameter_values"];
  ASSERT_EQ(values.size(), 20u);
  const auto names = GamepadParameterDefinitions::get_all_parameters();
  // The values follow the order of the parameter definitions, which is what lets the checks below
  // address one by its index. Entry 14 carries the right stick's X, set to 16384 above, or about
  // 0.50002.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(values[i]["id"], names[i].parameter_name);
  std::vector<std::string> keys;
  // The list of keys proves that `weight` and `face_found` are present; the two checks for null
  // then show that they are sent without a value rather than left out.
  for (const auto& [key, value] : values[14].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"face_found", "id", "value", "weight"}));
  EXPECT_NEAR(values[14]["value"].get<double>(), 16384.0 / 32767.0, 1e-6);
  EXPECT_EQ(values[14]["weight"], Json(nullptr));
  EXPECT_EQ(values[14]["face_found"], Json(nullptr));

  // Destroying the pad detaches it from SDL, which the monitor has to notice by itself.
  pad.reset();
  auto gone = t.sink->wait_for(kGamepadDisconnected, 1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].payload, "\"" + id + "\"");
  EXPECT_TRUE(test::eventually([&] { return t.sink->named(kGamepadListChanged).back().payload == "[]"; }));
  // The first pause lets a pass that was already under way finish. The count must then stay the
  // same for 200 ms, time enough for about twelve passes if the injection were still on.
  test::quiet_period(std::chrono::milliseconds(50));
  const auto stopped = t.sink->named(kParameterRequestEvent).size();
  test::quiet_period(std::chrono::milliseconds(200));
  EXPECT_EQ(t.sink->named(kParameterRequestEvent).size(), stopped);
}

TEST_F(SdlVirtualPad, ACentredStickIsZeroInTheRecordTheEventsAndTheInjects) {
  VirtualPad pad("Lumisk Virtual Pad");
  const auto id = pad.id();
  ASSERT_TRUE(call("start_gamepad_monitoring").ok);
  t.sink->wait_for(kGamepadListChanged, 1);
  ASSERT_TRUE(call("set_selected_gamepad", {{"gamepadId", id}}).ok);
  ASSERT_TRUE(call("start_gamepad_monitoring_with_vts").ok);

  // Pushed up, then let go: the centre comes back through the event path,
  // where Y is turned over.
  for (const auto axis : {SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTY}) pad.set_axis(axis, -16384);
  // Waits until the monitor has seen the stick off centre. Otherwise the two positions could fall
  // into one pass, and the return to the centre would be no change at all.
  ASSERT_TRUE(test::eventually([&] {
    const auto r = record(id);
    return r->axes.at("LeftStickY").value > 0.4f && r->axes.at("RightStickY").value > 0.4f;
  }));
  for (const auto axis : {SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTY}) pad.set_axis(axis, 0);
  // This comparison also holds for a negative zero, which turning over a 0 can produce. The sign
  // is therefore checked separately below, and the texts must read 0.0 and not -0.0.
  ASSERT_TRUE(test::eventually([&] {
    const auto r = record(id);
    return r->axes.at("LeftStickY").value == 0.0f && r->axes.at("RightStickY").value == 0.0f;
  }));

  const auto data = call("get_gamepad_data", {{"gamepadId", id}});
  ASSERT_TRUE(data.ok);
  struct Row {
    const char* axis;
    const char* parameter;
  };
  for (const Row row : {Row{"LeftStickY", "LMSK_LeftStick_Y"}, Row{"RightStickY", "LMSK_RightStick_Y"}}) {
    SCOPED_TRACE(row.axis);
    EXPECT_FALSE(std::signbit(record(id)->axes.at(row.axis).value));
    EXPECT_EQ(json::dump(data.value["axes"][row.axis]), std::string(R"({"value":0.0,"name":")") + row.axis + "\"}");
    std::optional<std::string> last_change;
    // Goes through the whole log and keeps the latest change of this axis, since the earlier ones
    // carry the push.
    for (const auto& change : t.sink->named(kGamepadAxisChanged))
      if (change.json()["axis"] == row.axis) last_change = change.payload;
    ASSERT_TRUE(last_change);
    EXPECT_EQ(*last_change, std::string(R"({"axis":")") + row.axis + R"(","gamepadId":")" + id + R"(","value":0.0})");
    // The last value injected for the axis: the stick was held off centre
    // before, so the injects after that hold carry the centre.
    std::optional<std::string> injected;
    // Each try reads all requests again and overwrites `injected`, which ends up as the newest
    // value of the parameter. It is repeated because the inject with the centre may come after the
    // record already shows it. An empty `injected` equals no text, so the wait cannot pass without
    // an inject.
    ASSERT_TRUE(test::eventually([&] {
      const auto requests = t.sink->named(kParameterRequestEvent);
      for (const auto& request : requests) {
        const Json body = request.json();
        for (const auto& value : body["data"]["parameter_values"]) {
          if (value["id"] == row.parameter) injected = json::dump(value["value"]);
        }
      }
      return injected == "0.0";
    })) << injected.value_or("no inject");
  }
}

TEST_F(SdlVirtualPad, APadArrivingWhileRunningIsConnected) {
  ASSERT_TRUE(call("start_gamepad_monitoring").ok);
  // The pad may only be attached after the first list, or the initial scan could find it and it
  // would not be an arrival.
  t.sink->wait_for(kGamepadListChanged, 1);
  VirtualPad pad("Late Pad");
  auto connected = t.sink->wait_for(kGamepadConnected, 1);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].json()["id"], pad.id());
  EXPECT_EQ(connected[0].json()["name"], "Late Pad");
  // An arrival sends a new list besides its own event: the first list was sent before the pad
  // came, the second has the pad at its head.
  EXPECT_EQ(t.sink->wait_for(kGamepadListChanged, 2).size(), 2u);
  EXPECT_EQ(t.sink->named(kGamepadListChanged).back().json()[0]["id"], pad.id());
}

}  // namespace
}  // namespace lumisk
