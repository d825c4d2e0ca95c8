// The global hotkeys' locks under the interleaving that once hung them for
// good: an old key-polling thread in the middle of a pass that still needs
// the controller state, a start of the hotkeys (under the hotkey slot's
// lock), and the switch-off of the last active controller (the controller
// state, then the slot). In process, under Xvfb, with keys held by xdotool.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// How long a command may take before it counts as hung: generous for a
// loaded machine, short of the test's own time limit.
constexpr auto kAnswerLimit = 20s;

// Records every emit and holds the first one of `event` whose payload holds
// `marker` on the emitting thread until released: the key thread, kept in
// the middle of its pass.
class HoldingSink : public test::RecordingSink {
 public:
  HoldingSink(std::string event, std::string marker) : m_event(std::move(event)), m_marker(std::move(marker)) {}

  std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) override {
    const bool hold = event == m_event && payload_json.find(m_marker) != std::string::npos;
    auto delivered = RecordingSink::deliver(event, std::move(payload_json));
    if (hold) {
      std::unique_lock lock(m_mutex);
      if (!m_held) {
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
      }
    }
    return delivered;
  }

  bool wait_held() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kAnswerLimit, [&] { return m_held; });
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  const std::string m_event;
  const std::string m_marker;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

// Ctrl+a held by one xdotool process for as long as the object lives.
class HeldKeys {
 public:
  explicit HeldKeys(const std::string& display)
      : m_keys(::popen(fmt::format("DISPLAY={} xdotool -", display).c_str(), "we")) {
    if (m_keys == nullptr) return;
    std::fputs("keydown ctrl a\n", m_keys);
    std::fflush(m_keys);
  }
  ~HeldKeys() {
    if (m_keys == nullptr) return;
    std::fputs("keyup a ctrl\n", m_keys);
    ::pclose(m_keys);
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  bool ok() const { return m_keys != nullptr; }

 private:
  FILE* m_keys;
};

Json held_controller(const std::string& id) {
  return Json{{"id", id},
              {"name", "Name " + id},
              {"parameter_name", "LMSK_" + id},
              {"explanation", ""},
              {"min_value", 0.0},
              {"max_value", 1.0},
              {"default_value", 0.0},
              {"current_value", 0.0},
              {"step_size", 0.25},
              {"control_mode", "Default"},
              {"keyboard_bindings", Json{{"increase_key", "Ctrl+a"}}},
              {"is_active", true},
              {"polling_enabled", false}};
}

TEST(HotkeyLockOrder, StartAndLastSwitchOffFinishWhileTheOldKeyThreadIsInItsPass) {
  if (!test::Xvfb::installed() || std::system("command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "no Xvfb or xdotool";
  test::Xvfb x;
  test::ScopedEnv display("DISPLAY", x.display());
  // The key thread's pass changes a and then b: held after a's change, it
  // still needs the controller state for b's.
  auto sink = std::make_shared<HoldingSink>("custom_parameter_value_updated", R"("controller_id":"a")");
  test::TestApp t(sink, 2);
  // Each command on a thread of its own, kept until the end of the test.
  std::vector<std::shared_future<CommandAnswer>> calls;
  const auto call = [&t, &calls](std::string name, Json args = Json::object()) {
    calls.push_back(std::async(std::launch::async, [&t, name = std::move(name), args = std::move(args)] {
                      return test::call_command(t.app, name, args);
                    }).share());
    return calls.back();
  };
  const auto answer = [](const std::shared_future<CommandAnswer>& pending) -> std::optional<CommandAnswer> {
    if (pending.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
    return pending.get();
  };
  // Whatever fails below, the held thread goes on before the calls are
  // waited for, so that a failure does not hang the test as well.
  struct Release {
    HoldingSink& sink;
    ~Release() { sink.release(); }
  } release{*sink};

  auto restored = call("restore_controllers_from_frontend",
                       Json{{"controllers", Json::array({held_controller("a"), held_controller("b")})}});
  ASSERT_TRUE(answer(restored).value_or(CommandAnswer{false, nullptr}).ok);
  HeldKeys keys(x.display());
  ASSERT_TRUE(keys.ok());
  ASSERT_TRUE(sink->wait_held()) << "the key thread never acted on Ctrl+a";

  // The old thread is told to end; a new start must not wait for it.
  auto stopped = call("stop_global_hotkeys");
  ASSERT_TRUE(answer(stopped).has_value());
  auto started = call("start_global_hotkeys");
  const auto start_answer = answer(started);
  ASSERT_TRUE(start_answer.has_value()) << "the start waited for the old key thread";
  EXPECT_TRUE(start_answer->ok) << start_answer->value.dump();

  // b first, then a: the last one stops the hotkeys under the controller state.
  auto b_off = call("toggle_parameter_controller", Json{{"controllerId", "b"}, {"enabled", false}});
  ASSERT_TRUE(answer(b_off).has_value());
  auto a_off = call("toggle_parameter_controller", Json{{"controllerId", "a"}, {"enabled", false}});
  const auto off_answer = answer(a_off);
  ASSERT_TRUE(off_answer.has_value()) << "the last switch-off hung";
  EXPECT_TRUE(off_answer->ok) << off_answer->value.dump();
  auto listed = call("get_manual_controllers");
  const auto list_answer = answer(listed);
  ASSERT_TRUE(list_answer.has_value()) << "the controller list hung";
  EXPECT_EQ(list_answer->value.size(), 2u);

  // The old thread ends its pass: b's change goes out under the state.
  sink->release();
  const auto updates = sink->wait_for("custom_parameter_value_updated", 2, kAnswerLimit);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].json()["controller_id"], "b");
  auto running = call("is_global_hotkeys_running");
  const auto running_answer = answer(running);
  ASSERT_TRUE(running_answer.has_value());
  EXPECT_EQ(running_answer->value, false) << "no controller is on";
}

}  // namespace
}  // namespace lumisk
