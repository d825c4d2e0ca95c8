// The framework's call channel in a real window: every call answered exactly
// once whichever way it runs, and events from many threads delivered whole
// and in each thread's order.
#include <gtest/gtest.h>

#include <thread>

#include "shell/window.h"

namespace lumisk::framework {
namespace {

TEST(Window, AnswersEveryCallOnceWhicheverWayItRuns) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run(TestWindow::facilities(make_os_facility()), [](TestWindow& w) {
    const Json answers = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const calls = [];
      for (let i = 0; i < 40; i++) {
        calls.push(settle(ipc.invoke('get_platform', { i })));
        calls.push(settle(ipc.invoke('is_graph_active', {})));
        calls.push(settle(ipc.invoke('plugin:os|platform', {})));
      }
      calls.push(settle(ipc.invoke('no_such_command', {})));
      calls.push(settle(ipc.invoke('plugin:opener|open_url', {})));
      return await Promise.all(calls);
    )JS");
    ASSERT_TRUE(answers.is_array()) << answers;
    ASSERT_EQ(answers.size(), 122u);
    for (std::size_t i = 0; i < 120; i += 3) {
      EXPECT_EQ(answers[i], (Json{{"ok", "linux"}})) << i;
      EXPECT_EQ(answers[i + 1], (Json{{"ok", false}})) << i;
      EXPECT_EQ(answers[i + 2], (Json{{"ok", "linux"}})) << i;
    }
    EXPECT_EQ(answers[120], (Json{{"err", "Command no_such_command not found"}}));
    EXPECT_EQ(answers[121], (Json{{"err", "Command plugin:opener|open_url not allowed by ACL"}}));
  });
  EXPECT_EQ(TestWindow::problems(), std::vector<std::string>{});
}

// A wrong-type argument once ended the process from inside the main loop.
TEST(Window, FacilityCallsWithWrongArgumentsAreAnsweredAndTheWindowStaysUp) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run({}, [](TestWindow& w) {
    const Json answers = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      return await Promise.all([
        settle(ipc.invoke('plugin:window|monitor_from_point', { x: 'left', y: 1 })),
        settle(ipc.invoke('plugin:window|set_size', { value: { width: 900 } })),
        settle(ipc.invoke('plugin:window|set_always_on_top', { value: 'yes' })),
        settle(ipc.invoke('plugin:window|title', {})),
      ]);
    )JS");
    ASSERT_TRUE(answers.is_array()) << answers;
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], (Json{{"err",
                                 "invalid args `x` for command `monitor_from_point`: invalid type: string "
                                 "\"left\", expected f64"}}));
    EXPECT_EQ(answers[1], (Json{{"err", "invalid args `value` for command `set_size`: missing field `height`"}}));
    EXPECT_EQ(answers[2], (Json{{"err",
                                 "invalid args `value` for command `set_always_on_top`: invalid type: string "
                                 "\"yes\", expected a boolean"}}));
    EXPECT_EQ(answers[3], (Json{{"ok", "Lumisk"}}));
  });
}

TEST(Window, DeliversEventsFromManyThreadsInEachThreadsOrder) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  TestWindow::run({}, [](TestWindow& w) {
    w.eval(R"JS(
      window.__seen = [];
      window.__LUMISK_IPC__.listen('tick', (p) => window.__seen.push(p));
    )JS");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([app = w.app(), t] {
        for (int i = 0; i < kEach; ++i) {
          Json payload = Json::object();
          payload["thread"] = t;
          payload["n"] = i;
          payload["text"] = "\"); window.__pwned = true; (\"";
          (void)app.emit("tick", payload);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(w.spin_until([&] { return w.eval("return window.__seen.length;") == Json(kThreads * kEach); }, 20000))
        << w.eval("return window.__seen.length;");
    const Json seen = w.eval("return window.__seen;");
    std::vector<int> next(kThreads, 0);
    for (const auto& event : seen) {
      const int t = event["thread"].get<int>();
      EXPECT_EQ(event["n"].get<int>(), next[static_cast<std::size_t>(t)]++) << event;
      EXPECT_EQ(event["text"], "\"); window.__pwned = true; (\"");
    }
    EXPECT_EQ(w.eval("return window.__pwned === true;"), Json(false));
  });
}

}  // namespace
}  // namespace lumisk::framework
