// The clock source: the local-time reading under chosen zones, and the seven
// commands through the driver process with its own TZ.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/row_name.h"
#include "support/scoped_env.h"
#include "vts_parameters/controllers/time/time_source.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

system_clock::time_point at_ms(std::int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); }

TEST(LocalTimeReading, Zones) {
  struct Row {
    std::string name;
    std::string tz;
    std::int64_t utc_ms;
    TimeData expected;
  };
  // 2026-03-28 23:59:59.700 UTC is 1774742399700 ms.
  const std::vector<Row> rows = {
      {"just before midnight", "UTC", 1774742399700, TimeData{{}, 59, 59, 23, 1774742399700}},
      {"midnight", "UTC", 1774742400000, TimeData{{}, 0, 0, 0, 1774742400000}},
      {"a quarter-hour zone", "Asia/Kathmandu", 1774742399700, TimeData{{}, 59, 44, 5, 1774742399700}},
      // Berlin leaves 02:00 CET for 03:00 CEST at 01:00 UTC that night.
      {"before the change to summer time", "Europe/Berlin", 1774745999999, TimeData{{}, 59, 59, 1, 1774745999999}},
      {"after the change to summer time", "Europe/Berlin", 1774746000000, TimeData{{}, 0, 0, 3, 1774746000000}},
      {"the epoch", "UTC", 0, TimeData{{}, 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    test::ScopedEnv tz("TZ", row.tz);
    EXPECT_EQ(read_local_time(at_ms(row.utc_ms)), row.expected) << row.name;
  }
}

struct LeapSecondRow {
  const char* name;
  std::int64_t clock_ms;
  TimeData expected;
};

class LeapSecond : public testing::TestWithParam<LeapSecondRow> {};

TEST_P(LeapSecond, ALeapSecondKeepsEveryFieldInRange) {
  // A zone that counts leap seconds: its clock shows 23:59:60 at the end of 2016.
  if (!std::filesystem::exists("/usr/share/zoneinfo/right/UTC")) GTEST_SKIP() << "no right/UTC zone";
  const LeapSecondRow& row = GetParam();
  test::ScopedEnv tz("TZ", "right/UTC");
  const auto reading = read_local_time(at_ms(row.clock_ms));
  EXPECT_EQ(reading, row.expected) << row.name;
  const auto values = TimeParameterDefinitions::time_data_to_parameter_values(reading);
  const auto parameters = TimeParameterDefinitions::get_all_parameters();
  ASSERT_EQ(values.size(), parameters.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i].value, parameters[i].min) << row.name << " " << parameters[i].parameter_name;
    EXPECT_LE(values[i].value, parameters[i].max) << row.name << " " << parameters[i].parameter_name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LeapSecond,
    testing::Values(LeapSecondRow{"TheSecondBefore", 1483228825500, TimeData{{}, 59, 59, 23, 1483228825500}},
                    LeapSecondRow{"TheLeapSecond", 1483228826500, TimeData{{}, 59, 59, 23, 1483228826500}},
                    LeapSecondRow{"TheNewDay", 1483228827000, TimeData{{}, 0, 0, 0, 1483228827000}}),
    test::RowName{});

TEST(TimeParameters, DefinitionsAndValues) {
  const auto parameters = TimeParameterDefinitions::get_all_parameters();
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0], (CustomParameter{"LMSK_Seconds", "Current second (0-59)", 0, 59, 0}));
  EXPECT_EQ(parameters[1], (CustomParameter{"LMSK_Minutes", "Current minute (0-59)", 0, 59, 0}));
  EXPECT_EQ(parameters[2], (CustomParameter{"LMSK_Hours", "Current hour (0-23)", 0, 23, 0}));
  EXPECT_EQ(TimeParameterDefinitions::time_data_to_parameter_values(TimeData{{}, 7, 8, 9, 1}),
            (std::vector<ParameterValue>{
                {"LMSK_Seconds", 7, 1.0, false}, {"LMSK_Minutes", 8, 1.0, false}, {"LMSK_Hours", 9, 1.0, false}}));
}

// ---- the commands ----------------------------------------------------------------

constexpr std::int64_t kKathmanduOffsetS = 5 * 3600 + 45 * 60;

struct Clock : testing::Test {
  static test::DriverOptions kathmandu() {
    test::DriverOptions o;
    o.env["TZ"] = "Asia/Kathmandu";
    return o;
  }
  test::Driver driver{kathmandu()};
  Json ok(std::string_view cmd) { return test::ok(driver.call(cmd)); }

  std::vector<Json> injects() const {
    std::vector<Json> out;
    for (const auto& r : driver.events("vts_parameter_request"))
      if (r["type"] == "inject_parameter_values") out.push_back(r);
    return out;
  }
  // The three values of an inject request, in order.
  static std::vector<double> values(const Json& request) {
    std::vector<double> out;
    for (const auto& v : request["data"]["parameter_values"]) out.push_back(v["value"].get<double>());
    return out;
  }
};

// What the reading of `timestamp` must say in Kathmandu (no summer time there).
std::vector<double> kathmandu_values(const Json& reading) {
  const std::int64_t s = reading["timestamp"].get<std::int64_t>() / 1000 + kKathmanduOffsetS;
  const std::int64_t of_day = s % 86400;
  return {static_cast<double>(of_day % 60), static_cast<double>((of_day / 60) % 60),
          static_cast<double>(of_day / 3600)};
}

TEST_F(Clock, BeforeAnyStartTheReadingIsZeroAndAnInjectSendsZeros) {
  EXPECT_EQ(json::dump(ok("get_current_time")), R"({"seconds":0,"minutes":0,"hours":0,"timestamp":0})");
  EXPECT_EQ(ok("inject_time_parameters"), nullptr);
  ASSERT_EQ(injects().size(), 1u);
  const Json request = injects()[0];
  EXPECT_FALSE(request["data"].contains("mode")) << json::dump(request);
  EXPECT_EQ(request["data"]["face_found"], false);
  EXPECT_EQ(values(request), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(request["data"]["parameter_values"][0],
            (Json{{"face_found", false}, {"id", "LMSK_Seconds"}, {"value", 0.0}, {"weight", 1.0}}));
}

TEST_F(Clock, VtsModeTicksEveryHalfSecondWithAnInjectOfTheLocalTime) {
  EXPECT_EQ(ok("start_time_monitoring_with_vts"), nullptr);
  EXPECT_TRUE(driver.wait_log("[Time] Starting time monitoring with VTS integration"));
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring with VTS started successfully"));
  EXPECT_TRUE(driver.wait_log("[Time] Starting time monitoring thread"));
  const auto readings = driver.wait_events("time-data-update", 4);
  ASSERT_GE(readings.size(), 4u);
  EXPECT_TRUE(test::eventually([&] { return injects().size() >= 4; }));
  const auto sent = injects();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(values(sent[i]), kathmandu_values(readings[i])) << json::dump(readings[i]);
    EXPECT_EQ(sent[i]["data"]["mode"], "set");
    if (i > 0) {
      EXPECT_GE(readings[i]["timestamp"].get<std::int64_t>() - readings[i - 1]["timestamp"].get<std::int64_t>(), 500)
          << "the pause after each tick";
    }
  }
  // Each reading is sent before its inject.
  std::vector<std::string> order;
  for (const auto& name : driver.output().event_names())
    if (name == "time-data-update" || name == "vts_parameter_request") order.push_back(name);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "time-data-update");
  EXPECT_EQ(order[1], "vts_parameter_request");

  EXPECT_EQ(ok("stop_time_monitoring"), nullptr);
  EXPECT_TRUE(driver.wait_log("[Time] Stopping time monitoring"));
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring stopped successfully"));
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring thread stopped"));
  // The last reading stays; events and log lines come on different pipes.
  Json kept;
  EXPECT_TRUE(test::eventually([&] {
    kept = ok("get_current_time");
    return driver.events("time-data-update").back() == kept;
  })) << json::dump(kept);
  EXPECT_EQ(kept["seconds"].get<double>(), kathmandu_values(kept)[0]);
}

TEST_F(Clock, ASecondStartIsSkippedAndKeepsTheFirstMode) {
  EXPECT_EQ(ok("start_time_monitoring"), nullptr);
  EXPECT_TRUE(driver.wait_log("[Time] Starting time monitoring (basic mode)"));
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring started successfully"));
  EXPECT_EQ(ok("start_time_monitoring_with_vts"), nullptr);
  EXPECT_TRUE(driver.wait_log("[Time] Warning: Time monitoring already active, skipping duplicate start"));
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring with VTS started successfully"));
  const std::size_t ticks = driver.events("time-data-update").size();
  driver.wait_events("time-data-update", ticks + 3);
  EXPECT_TRUE(injects().empty());
  // The thread logs this line before its first event, which may still
  // arrive first: the line comes on another pipe.
  EXPECT_TRUE(driver.wait_log("[Time] Starting time monitoring thread"));
  EXPECT_EQ(driver.count_log("[Time] Starting time monitoring thread"), 1u);

  ok("stop_time_monitoring");
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring thread stopped"));
  ok("start_time_monitoring_with_vts");
  EXPECT_TRUE(test::eventually([&] { return !injects().empty(); }));
  ok("stop_time_monitoring");
}

TEST_F(Clock, AStopFollowedAtOnceByAStartLeavesOneThread) {
  ok("start_time_monitoring");
  driver.wait_events("time-data-update", 1);
  ok("stop_time_monitoring");
  ok("start_time_monitoring");
  EXPECT_TRUE(driver.wait_log("[Time] Starting time monitoring thread", 2));
  // The old thread ends at its next check, which a second poller would not.
  EXPECT_TRUE(driver.wait_log("[Time] Time monitoring thread stopped"));
  const std::size_t before = driver.events("time-data-update").size();
  const auto readings = driver.wait_events("time-data-update", before + 4);
  ASSERT_GE(readings.size(), before + 4);
  for (std::size_t i = before + 1; i < readings.size(); ++i) {
    EXPECT_GE(readings[i]["timestamp"].get<std::int64_t>() - readings[i - 1]["timestamp"].get<std::int64_t>(), 500)
        << "one event per tick";
  }
  EXPECT_EQ(driver.count_log("[Time] Time monitoring thread stopped"), 1u);
  EXPECT_EQ(driver.count_log("[Time] Warning: Time monitoring already active, skipping duplicate start"), 0u);
  ok("stop_time_monitoring");
}

TEST_F(Clock, CreatingTheParametersTwiceSkipsAllThree) {
  EXPECT_EQ(ok("create_time_parameters"), nullptr);
  EXPECT_TRUE(driver.wait_log("[Time] Creating 3 parameters in VTS"));
  std::vector<std::string> created;
  for (const auto& r : driver.events("vts_parameter_request"))
    if (r["type"] == "create_custom_parameter") created.push_back(r["data"]["parameter_name"]);
  EXPECT_EQ(created, (std::vector<std::string>{"LMSK_Seconds", "LMSK_Minutes", "LMSK_Hours"}));
  EXPECT_EQ(driver.events("vts_parameter_request")[2]["data"], (Json{{"default_value", 0.0},
                                                                     {"explanation", "Current hour (0-23)"},
                                                                     {"max", 23.0},
                                                                     {"min", 0.0},
                                                                     {"parameter_name", "LMSK_Hours"}}));

  EXPECT_EQ(ok("create_time_parameters"), nullptr);
  for (const char* name : {"LMSK_Seconds", "LMSK_Minutes", "LMSK_Hours"})
    EXPECT_TRUE(driver.wait_log(fmt::format("[Time] Parameter {} already exists, skipping", name))) << name;
  EXPECT_EQ(driver.events("vts_parameter_request").size(), 3u);

  EXPECT_EQ(ok("delete_time_parameters"), nullptr);
  std::vector<std::string> deleted;
  for (const auto& r : driver.events("vts_parameter_request"))
    if (r["type"] == "delete_custom_parameter") deleted.push_back(r["data"]["parameter_name"]);
  EXPECT_EQ(deleted, (std::vector<std::string>{"LMSK_Seconds", "LMSK_Minutes", "LMSK_Hours"}));
}

}  // namespace
}  // namespace lumisk
