#include <gtest/gtest.h>

#include <stdexcept>

#include "support/driver.h"
#include "support/scoped_env.h"

namespace lumisk::test {
namespace {

TEST(Driver, AnswersByIdOrLineNumber) {
  auto run = run_driver({call_line("get_platform", Json::object()), call_line("get_platform", Json{{"x", 1}}, "b"),
                         call_line("get_platform", Json::array({1, 2}), 7)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), "linux");
  EXPECT_EQ(ok(run.answer("b")), "linux");
  EXPECT_EQ(ok(run.answer(7)), "linux");
}

struct NotFoundCase {
  const char* label;
  const char* name;
};

class DriverNotFound : public ::testing::TestWithParam<NotFoundCase> {};

TEST_P(DriverNotFound, NameIsEchoedExactly) {
  auto run = run_driver({call_line(GetParam().name, Json::object())});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(err(run.answer(0)), std::string("Command ") + GetParam().name + " not found");
  EXPECT_TRUE(run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, DriverNotFound,
                         ::testing::Values(NotFoundCase{"capital", "Get_platform"},
                                           NotFoundCase{"trailing_blank", "get_platform "},
                                           NotFoundCase{"camel_case", "getPlatform"},
                                           NotFoundCase{"suffix_missing", "validate_custom_parameter"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Driver, ListPrintsTheTable) {
  auto run = run_driver({}, {.args = {"--list"}});
  ASSERT_EQ(run.exit_code, 0);
  auto lines = run.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "get_platform"), lines.end());
}

TEST(Driver, BadRequestLinesAreAnsweredAndTheRestRuns) {
  // A line that is not JSON gets the reader's own message and position; JSON
  // of another kind than an object is named as such.
  auto run = run_driver({"not json", R"({"args":{}})", call_line("get_platform", Json::object()), "[x",
                         R"({"cmd":"get_platform")", "[1, 2]", R"("get_platform")", "5"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(err(run.answer(0)), "invalid request: expected ident at line 1 column 2");
  EXPECT_EQ(err(run.answer(1)), "invalid request: missing \"cmd\"");
  EXPECT_EQ(ok(run.answer(2)), "linux");
  EXPECT_EQ(err(run.answer(3)), "invalid request: expected value at line 1 column 2");
  EXPECT_EQ(err(run.answer(4)), "invalid request: EOF while parsing an object at line 1 column 21");
  EXPECT_EQ(err(run.answer(5)), "invalid request: not a JSON object");
  EXPECT_EQ(err(run.answer(6)), "invalid request: not a JSON object");
  EXPECT_EQ(err(run.answer(7)), "invalid request: not a JSON object");
}

// The arguments are read from the line's text as the window reads a call's:
// a record given a key twice is refused, though the parsed line kept one.
TEST(Driver, ArgumentsAreReadAsTheWindowReadsThem) {
  const std::string flags =
      R"("memory_usage":true,"memory_available":false,"gpu_usage":false,"gpu_temperature":false})";
  const std::string rest = R"(,"update_interval_ms":250,"temperature_unit":"Celsius","enable_gpu_monitoring":false}})";
  const auto line = [&](const char* id, const std::string& enabled) {
    return std::string(R"({"id":")") + id + R"(","cmd":"update_hardware_config","args":{"config":{)" +
           R"("enabled_parameters":{)" + enabled + flags + rest + "}";
  };
  auto run = run_driver({
      line("once", R"("cpu_usage":true,)"),
      line("twice", R"("cpu_usage":true,"cpu_usage":false,)"),
      // The request's own keys: the last "args" is the one read, as the window keeps the last.
      R"({"id":"args twice","cmd":"update_hardware_config","args":{"config":{"x":1,"x":2}},"args":{}})",
  });
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer("once")), Json(nullptr));
  EXPECT_EQ(err(run.answer("twice")),
            "invalid args `config` for command `update_hardware_config`: duplicate field `cpu_usage`");
  EXPECT_EQ(err(run.answer("args twice")),
            "invalid args `config` for command `update_hardware_config`: command update_hardware_config missing "
            "required key config");
}

TEST(Driver, WaitEventTimesOutWithAMarker) {
  auto run = run_driver({R"({"wait_event":"never","timeout_ms":50})"});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], (Json{{"wait_event", "never"}, {"timeout", true}}));
}

TEST(Driver, WaitsOfAnyNumberAreTakenWithoutOverflow) {
  // Negative and far out-of-range floats wait no time instead of converting
  // out of range; the calls after them still run.
  auto run = run_driver({R"({"wait_ms":-1e300})", R"({"wait_ms":1.5})", R"({"wait_event":"never","timeout_ms":-1e300})",
                         call_line("get_platform", Json::object(), "after")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer("after")), "linux");
  EXPECT_EQ(run.lines.front(), (Json{{"wait_event", "never"}, {"timeout", true}}));
}

TEST(Driver, ADriverThatEndedFailsItsWriteNotTheTestBinary) {
  // A program that exits at once stands in for a driver that crashed.
  ScopedEnv stand_in("LUMISK_CMD", "/bin/true");
  Driver driver;
  const std::string line = call_line("get_platform", Json::object());
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) {
    try {
      driver.send(line);
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace lumisk::test
