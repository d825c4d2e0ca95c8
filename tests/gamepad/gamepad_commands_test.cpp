// The nine gamepad commands as the page calls them: answers, failure texts,
// log lines and the exact parameter requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamepad/gamepad_test_support.h"
#include "support/recording_sink.h"
#include "vts_parameters/controllers/gamepad/gamepad_parameters.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

// Calls the commands by name on a test application and writes pad records straight into the shared
// state, so these tests run without a monitor thread. What the commands emit is read back from
// t.sink.
class GamepadCommands : public ::testing::Test {
 protected:
  CommandAnswer call(std::string name, Json args = Json::object()) {
    return test::call_command(t.app, std::move(name), std::move(args));
  }
  Shared<GamepadState> state() { return t.app.state<Shared<GamepadState>>(); }

  // A pad record as the monitor would have left it.
  void add_pad(const std::string& id) {
    // Every button starts released and every axis at 0; the lines further down then change a few
    // of them, so that the injection test can tell which input fed which parameter.
    GamepadData data;
    data.id = id;
    data.name = "Pad " + id;
    data.connected = true;
    for (const char* b : {"A", "B", "X", "Y", "LB", "RB", "LT", "RT", "Select", "Start", "Mode", "L3", "R3", "DPadUp",
                          "DPadDown", "DPadLeft", "DPadRight", "C", "Z"})
      data.buttons[b] = {};
    for (const char* a : {"LeftStickX", "LeftStickY", "RightStickX", "RightStickY"}) data.axes[a] = {0.0f, a};
    data.buttons["A"] = {true, 1.0f};
    // Mode is held down on purpose: it has no parameter, so its 1.0 must not show up in the
    // injected values.
    data.buttons["Mode"] = {true, 1.0f};
    // 0.1f is not exact in binary, so the request shows it widened to double as
    // 0.10000000149011612.
    data.buttons["RT"] = {true, 0.1f};
    data.axes["LeftStickY"].value = -0.5f;
    data.powerInfo = PowerInfo{100.0f, false};
    state()->with([&](GamepadState& s) { s.gamepads[id] = data; });
  }

  test::TestApp t;
};

TEST_F(GamepadCommands, ReadsWithoutPads) {
  EXPECT_EQ(json::dump(call("get_gamepad_list").value), "[]");
  // A pad that is not there is no failure: the answer is ok with null. Leaving out the argument is
  // one.
  auto missing = call("get_gamepad_data", {{"gamepadId", "0"}});
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.value, Json(nullptr));
  auto no_argument = call("get_gamepad_data");
  EXPECT_FALSE(no_argument.ok);
}

TEST_F(GamepadCommands, SelectionLogsTheDebugFormAndKeepsTheLastGoodChoice) {
  add_pad("2");
  ::testing::internal::CaptureStdout();
  auto chosen = call("set_selected_gamepad", {{"gamepadId", "2"}});
  auto unknown = call("set_selected_gamepad", {{"gamepadId", "9"}});
  // Read before the selection is cleared, to show that the failed choice of "9" left "2" in place.
  const auto after_unknown = state()->with([](GamepadState& s) { return s.selected_gamepad_id; });
  auto cleared = call("set_selected_gamepad");
  auto cleared_by_null = call("set_selected_gamepad", {{"gamepadId", nullptr}});
  // The capture ends before the first check, because gtest prints failures to stdout and they
  // would otherwise land in the compared text.
  const auto out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(chosen.ok);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Gamepad '9' not found");
  EXPECT_EQ(after_unknown, std::optional<std::string>("2"));
  EXPECT_EQ(cleared.value, Json(nullptr));
  EXPECT_TRUE(cleared_by_null.ok);
  EXPECT_EQ(state()->with([](GamepadState& s) { return s.selected_gamepad_id; }), std::nullopt);
  // The refused choice of "9" logs its first line but not the success line. A missing argument and
  // an explicit null both log None and clear the selection.
  EXPECT_EQ(out,
            "[Gamepad] Setting selected gamepad to: Some(\"2\")\n"
            "[Gamepad] Selected gamepad updated successfully\n"
            "[Gamepad] Setting selected gamepad to: Some(\"9\")\n"
            "[Gamepad] Setting selected gamepad to: None\n"
            "[Gamepad] Selected gamepad updated successfully\n"
            "[Gamepad] Setting selected gamepad to: None\n"
            "[Gamepad] Selected gamepad updated successfully\n");
}

TEST_F(GamepadCommands, InjectSendsTheValuesOnceWithoutMode) {
  add_pad("0");
  auto sent = call("inject_gamepad_parameters", {{"gamepadId", "0"}});
  ASSERT_TRUE(sent.ok);
  auto requests = t.sink->named(kParameterRequestEvent);
  ASSERT_EQ(requests.size(), 1u);
  std::string values;
  // The expected list is built from the parameter definitions, so the request must hold exactly
  // these parameters in this order. Only A, RT and the left stick's Y differ from 0.0.
  for (const auto& p : GamepadParameterDefinitions::get_all_parameters()) {
    std::string value = "0.0";
    if (p.parameter_name == "LMSK_A") value = "1.0";
    if (p.parameter_name == "LMSK_RT") value = "0.10000000149011612";
    if (p.parameter_name == "LMSK_LeftStick_Y") value = "-0.5";
    if (!values.empty()) values += ",";
    values += R"({"face_found":null,"id":")" + p.parameter_name + R"(","value":)" + value + R"(,"weight":null})";
  }
  EXPECT_EQ(requests[0].payload,
            R"({"data":{"face_found":false,"parameter_values":[)" + values + R"(]},"type":"inject_parameter_values"})");

  auto unknown = call("inject_gamepad_parameters", {{"gamepadId", "7"}});
  EXPECT_EQ(unknown.value, "Gamepad '7' not found");
  // From here on the sink turns events down; the command must fail and hand the sink's text on
  // unchanged.
  t.sink->refuse("event channel closed");
  auto refused = call("inject_gamepad_parameters", {{"gamepadId", "0"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "event channel closed");
}

TEST_F(GamepadCommands, CreatingTwiceSkipsAllTwentyAndDeleteAsksForEach) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("create_gamepad_parameters").value, Json(nullptr));
  EXPECT_EQ(call("create_gamepad_parameters").value, Json(nullptr));
  const auto created_out = ::testing::internal::GetCapturedStdout();
  // Read after both create calls: 20 requests in total mean that the second call sent none.
  auto creates = t.sink->named(kParameterRequestEvent);
  ASSERT_EQ(creates.size(), 20u);
  // The raw string needs the delimiter x because the explanation contains a closing bracket
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(creates[0].payload,
            R"x({"data":{"default_value":0.0,"explanation":"Gamepad A button (Cross on PlayStation)","max":1.0,)x"
            R"x("min":0.0,"parameter_name":"LMSK_A"},"type":"create_custom_parameter"})x");
  // Entry 12 is a stick axis, whose range starts at -1, while the button in entry 0 starts at 0.
  EXPECT_EQ(creates[12].json()["data"]["min"], -1.0);
  EXPECT_EQ(creates[12].json()["data"]["parameter_name"], "LMSK_LeftStick_X");
  std::size_t skipped = 0;
  // Counts the skip lines by searching on from one character after each hit; the loop ends when
  // find returns npos.
  for (std::size_t at = created_out.find("already exists, skipping"); at != std::string::npos;
       at = created_out.find("already exists, skipping", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, 20u);
  EXPECT_NE(created_out.find("[Gamepad] Parameter LMSK_R3 already exists, skipping\n"), std::string::npos);
  EXPECT_NE(created_out.find("[Gamepad] Controller toggled ON - 20 parameters created, 0 skipped\n"),
            std::string::npos);
  EXPECT_NE(created_out.find("[Gamepad] Controller toggled ON - 0 parameters created, 20 skipped\n"),
            std::string::npos);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("delete_gamepad_parameters").value, Json(nullptr));
  const auto deleted_out = ::testing::internal::GetCapturedStdout();
  auto all = t.sink->named(kParameterRequestEvent);
  // The sink still holds the 20 create requests, so 20 deletes make 40, and index 39 is the last
  // delete.
  ASSERT_EQ(all.size(), 40u);
  EXPECT_EQ(all[39].payload, R"({"data":{"parameter_name":"LMSK_R3"},"type":"delete_custom_parameter"})");
  EXPECT_EQ(deleted_out, "[Gamepad] Controller toggled OFF - 20 parameters deleted\n");
}

// Stopping is accepted when nothing runs, and it logs the same two lines in any case.
TEST_F(GamepadCommands, StopWithoutStartAnswersNullWithBothLines) {
  ::testing::internal::CaptureStdout();
  auto stopped = call("stop_gamepad_monitoring");
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(out, "[Gamepad] Stopping gamepad monitoring\n[Gamepad] Gamepad monitoring stopped successfully\n");
}

}  // namespace
}  // namespace lumisk
