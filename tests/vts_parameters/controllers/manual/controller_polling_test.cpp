// The polling of the custom controllers, in process so that every emit
// carries the moment it was made: quiet while a value is at most 750 ms old,
// then one repeat per 250 ms, one task per controller however often it is
// started, and no repeat for a value nobody changed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "json/json.h"
#include "support/eventually.h"
#include "support/recording_sink.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json controller(const std::string& id, const std::string& parameter, bool active = true) {
  return Json{{"id", id},
              {"name", id},
              {"parameter_name", parameter},
              {"explanation", ""},
              {"min_value", 0},
              {"max_value", 10},
              {"default_value", 0},
              {"current_value", 0},
              {"step_size", 1},
              {"control_mode", "Default"},
              {"keyboard_bindings", Json::object()},
              {"is_active", active},
              {"polling_enabled", active}};
}

class Polling : public testing::Test {
 protected:
  void ok(const std::string& name, Json args) {
    const auto answer = test::call_command(t.app, name, std::move(args));
    ASSERT_TRUE(answer.ok) << name << ": " << answer.value.dump();
  }
  void restore(std::vector<Json> controllers) {
    ok("restore_controllers_from_frontend", {{"controllers", controllers}});
  }
  void set_value(const std::string& id, double value) {
    ok("update_parameter_controller_value", {{"controllerId", id}, {"newValue", value}});
  }
  void toggle(const std::string& id, bool enabled) {
    ok("toggle_parameter_controller", {{"controllerId", id}, {"enabled", enabled}});
  }

  // The injects of one parameter so far.
  std::vector<test::RecordingSink::Event> injects_of(const std::string& parameter) const {
    std::vector<test::RecordingSink::Event> out;
    for (auto& e : t.sink->named("vts_parameter_request")) {
      const Json payload = e.json();
      if (payload["type"] == "inject_parameter_values" && payload["data"]["parameter_values"][0]["id"] == parameter)
        out.push_back(std::move(e));
    }
    return out;
  }
  // Waits until the parameter has been injected `count` times.
  std::vector<test::RecordingSink::Event> wait_injects(const std::string& parameter, std::size_t count) const {
    test::eventually([&] { return injects_of(parameter).size() >= count; });
    return injects_of(parameter);
  }

  static std::chrono::milliseconds between(const test::RecordingSink::Event& a, const test::RecordingSink::Event& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
  }

  // Repeats of one task come every 250 ms; two tasks would send about twice
  // as many in the same time. The ticks keep a fixed rate, so a late wake-up
  // shortens the gap after it but not the span, except for the first repeat:
  // the floor leaves a quarter of the period for that.
  static void expect_one_task(const std::vector<test::RecordingSink::Event>& repeats) {
    ASSERT_GE(repeats.size(), 2u);
    const auto span = between(repeats.front(), repeats.back());
    EXPECT_GE(span, (repeats.size() - 1) * 250ms * 3 / 4) << repeats.size() << " repeats in " << span.count() << " ms";
  }

  test::TestApp t;
};

TEST_F(Polling, AChangedValueIsRepeatedAfterItsQuietPeriodAndAnUnchangedOneNever) {
  restore({controller("a", "LMSK_A"), controller("b", "LMSK_B")});
  set_value("a", 4);
  const auto repeats = wait_injects("LMSK_A", 5);
  ASSERT_GE(repeats.size(), 5u);
  // The change's own inject, then nothing for more than 750 ms.
  EXPECT_GT(between(repeats[0], repeats[1]), 700ms);
  expect_one_task({repeats.begin() + 1, repeats.end()});
  for (const auto& e : repeats) {
    EXPECT_EQ(e.payload, R"({"data":{"face_found":false,"mode":"set","parameter_values":)"
                         R"([{"id":"LMSK_A","value":4.0,"weight":1.0}]},"type":"inject_parameter_values"})");
  }
  // Restored and never changed: its task ticks but sends nothing.
  EXPECT_TRUE(injects_of("LMSK_B").empty());
}

TEST_F(Polling, EveryChangeStartsANewQuietPeriod) {
  restore({controller("a", "LMSK_A")});
  for (int i = 1; i <= 6; ++i) {
    set_value("a", i);
    test::quiet_period(300ms);
  }
  const auto sent = wait_injects("LMSK_A", 8);
  ASSERT_GE(sent.size(), 8u);
  // A change's own inject carries a new value; a repeat the value before it,
  // and only once that value is more than 750 ms old.
  std::size_t changes = 0;
  Clock::time_point changed{};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Json value = sent[i].json()["data"]["parameter_values"][0]["value"];
    if (i == 0 || value != sent[i - 1].json()["data"]["parameter_values"][0]["value"]) {
      ++changes;
      changed = sent[i].at;
    } else {
      EXPECT_GT(sent[i].at - changed, 700ms) << "inject " << i;
    }
  }
  EXPECT_EQ(changes, 6u);
  EXPECT_EQ(sent.back().json()["data"]["parameter_values"][0]["value"], 6.0);
}

TEST_F(Polling, SwitchingOnAgainNeverAddsASecondTask) {
  restore({controller("a", "LMSK_A")});
  set_value("a", 2);
  ASSERT_GE(wait_injects("LMSK_A", 2).size(), 2u);
  toggle("a", true);   // already on
  toggle("a", false);  // off and on again within one tick
  toggle("a", true);
  restore({controller("a", "LMSK_A")});  // re-inserted while its task runs
  set_value("a", 3);
  const std::size_t before = injects_of("LMSK_A").size();
  const auto repeats = wait_injects("LMSK_A", before + 6);
  ASSERT_GE(repeats.size(), before + 6);
  expect_one_task({repeats.begin() + static_cast<std::ptrdiff_t>(before), repeats.end()});
}

TEST_F(Polling, SwitchingOffOrDeletingEndsTheRepeats) {
  restore({controller("a", "LMSK_A"), controller("b", "LMSK_B")});
  set_value("a", 1);
  set_value("b", 1);
  ASSERT_GE(wait_injects("LMSK_A", 2).size(), 2u);
  ASSERT_GE(wait_injects("LMSK_B", 2).size(), 2u);
  toggle("a", false);
  ok("delete_parameter_controller", {{"controllerId", "b"}});
  // Each task may be in the middle of its pass; after its next tick it is gone.
  test::quiet_period(300ms);
  const std::size_t a = injects_of("LMSK_A").size();
  const std::size_t b = injects_of("LMSK_B").size();
  test::quiet_period(800ms);
  EXPECT_EQ(injects_of("LMSK_A").size(), a);
  EXPECT_EQ(injects_of("LMSK_B").size(), b);

  // Switched on again, the value is sent again: the time of its change was kept.
  toggle("a", true);
  EXPECT_GE(wait_injects("LMSK_A", a + 3).size(), a + 3);
}

TEST_F(Polling, ARestoreWithoutTheControllerEndsItsTask) {
  restore({controller("a", "LMSK_A")});
  set_value("a", 1);
  ASSERT_GE(wait_injects("LMSK_A", 2).size(), 2u);
  restore({controller("c", "LMSK_C")});
  test::quiet_period(300ms);
  const std::size_t a = injects_of("LMSK_A").size();
  test::quiet_period(800ms);
  EXPECT_EQ(injects_of("LMSK_A").size(), a);
}

TEST_F(Polling, ACreatedControllerIsPolledOnceChanged) {
  const auto created = test::call_command(t.app, "create_manual_controller",
                                          {{"name", "N"},
                                           {"parameterName", "LMSK_New"},
                                           {"explanation", ""},
                                           {"minValue", 0},
                                           {"maxValue", 1},
                                           {"defaultValue", 0},
                                           {"stepSize", 1}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  test::quiet_period(1200ms);
  EXPECT_TRUE(injects_of("LMSK_New").empty());
  set_value(created.value.get<std::string>(), 5);  // held to 1
  const auto repeats = wait_injects("LMSK_New", 3);
  ASSERT_GE(repeats.size(), 3u);
  EXPECT_EQ(repeats.back().json()["data"]["parameter_values"][0]["value"], 1.0);
}

}  // namespace
}  // namespace lumisk
