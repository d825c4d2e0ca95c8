// The framework's call channel in a real window: every call answered exactly
// once whichever way it runs, and events from many threads delivered whole
// and in each thread's order.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "shell/window.h"

namespace lumisk::framework {
namespace {

// Work other threads hand to the main thread can come due after the window
// and its event sink have gone (a process runs one window after another on the
// same loop): it is dropped, never run on what is left of them. The sanitizer
// run is what sees a use after free here.
TEST(Application, DropsMainThreadWorkThatComesDueAfterItHasGone) {
  char pattern[] = "/tmp/lumisk-late-work-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path home = pattern;
  auto sink = std::make_shared<PageEventSink>();
  {
    AppHandle app = make_application(AppHandle::Options{home / "data", sink, 1});
    auto application = std::make_unique<Application>(AppConfig{}, app, sink);
    std::thread([&] {
      application->emit_to_page("late-event", "{}");
      application->send_to_channel(1, 7, "{}");
      EXPECT_TRUE(sink->deliver("late-delivery", "{}").has_value());
    }).join();
    application.reset();
  }
  const std::weak_ptr<PageEventSink> gone = sink;
  sink.reset();
  EXPECT_TRUE(gone.expired());
  int ran = 0;
  while (g_main_context_iteration(nullptr, FALSE)) ++ran;
  EXPECT_GT(ran, 0) << "the posted work never came due";
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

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

// A name was once cut at its first NUL: "plugin:fs|read_dir\0" ran read_dir.
TEST(Window, ACommandNameWithANulIsNotFoundAsSent) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run(TestWindow::facilities(make_os_facility(), make_fs_facility()), [](TestWindow& w) {
    for (const std::string& name : {std::string("plugin:fs|read_dir") + '\0', std::string("get_platform") + '\0' + "x",
                                    std::string("plugin:os|platform") + '\0' + "|locale", std::string(1, '\0')}) {
      EXPECT_EQ(w.invoke(name, Json{{"path", "/"}}), (Json{{"err", "Command " + name + " not found"}}))
          << json::dump(Json(name));
    }
    EXPECT_EQ(w.invoke("plugin:os|platform"), (Json{{"ok", "linux"}}));
  });
}

// What the page posts, as the window reads it: one string (the name, a NUL,
// the arguments' JSON text) or an object {cmd, args}; anything else is
// refused in the channel's own words, and the window stays up.
TEST(Window, RawCallMessagesAreReadOrRefused) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run({}, [](TestWindow& w) {
    const Json answers = w.eval(R"JS(
      const post = (m) => window.webkit.messageHandlers.ipc.postMessage(m).then((t) => JSON.parse(t));
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      return await Promise.all([
        post('get_platform\u0000{}'),
        post({ cmd: 'get_platform', args: {} }),
        post('plugin:window|set_always_on_top\u0000[true]'),
        post('get_platform'),
        post('\u0000{}'),
        post(42),
        post('get_platform\u0000{"a":'),
        post({ cmd: 'get_platform\u0000', args: {} }),
        settle(window.__LUMISK_IPC__.invoke('get_platform', { n: 1n })),
      ]);
    )JS");
    ASSERT_TRUE(answers.is_array() && answers.size() == 9) << answers;
    const Json linux{{"ok", "linux"}};
    const Json invalid{{"err", "invalid call: expected {cmd, args}"}};
    EXPECT_EQ(answers[0], linux);
    EXPECT_EQ(answers[1], linux);
    EXPECT_EQ(answers[2], (Json{{"err",
                                 "invalid args `value` for command `set_always_on_top`: command set_always_on_top "
                                 "missing required key value"}}))
        << "arguments that are not an object are none";
    EXPECT_EQ(answers[3], invalid) << "a string without its NUL";
    EXPECT_EQ(answers[4], invalid) << "an empty name";
    EXPECT_EQ(answers[5], invalid);
    EXPECT_EQ(answers[6], (Json{{"err", "EOF while parsing a value at line 1 column 5"}}))
        << "cut JSON is the reader's error";
    EXPECT_EQ(answers[7], (Json{{"err", std::string("Command get_platform") + '\0' + " not found"}}))
        << "the object form reads its name with its length too";
    ASSERT_TRUE(answers[8].contains("err")) << answers[8];
    EXPECT_TRUE(
        answers[8]["err"].get<std::string>().starts_with("invalid call: the arguments cannot be written as JSON ("))
        << answers[8];
  });
}

// 1e12 was cast to an int (undefined) and -5 reached GTK as a size.
TEST(Window, SetSizeRefusesWhatNoWindowCanBeAndFollowsTheScaleFactor) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  // Takes effect when this test has the process to itself (as under ctest);
  // the sizes below follow whatever scale the window has.
  setenv("GDK_SCALE", "2", 1);
  TestWindow::run({}, [](TestWindow& w) {
    const Json scale_answer = w.invoke("plugin:window|scale_factor");
    ASSERT_TRUE(scale_answer.contains("ok")) << scale_answer;
    const int scale = static_cast<int>(scale_answer["ok"].get<double>());
    const Json before = w.invoke("plugin:window|inner_size");
    const char* refusal = ": each side must be between 1 and 32767 pixels";
    struct Row {
      const char* name;
      Json value;
      std::string error;
    };
    const std::vector<Row> rows{
        {"huge", Json{{"width", 1e12}, {"height", 500}}, "invalid window size 1000000000000 x 500"},
        {"negative", Json{{"Logical", {{"width", 600}, {"height", -5}}}}, "invalid window size 600 x -5"},
        {"zero", Json{{"Physical", {{"width", 0}, {"height", 600}}}}, "invalid window size 0 x 600"},
        {"logical beyond the screen's pixels", Json{{"Logical", {{"width", 32767}, {"height", 600}}}},
         scale > 1 ? "invalid window size 32767 x 600" : ""},
    };
    for (const auto& row : rows) {
      if (row.error.empty()) continue;
      EXPECT_EQ(w.invoke("plugin:window|set_size", Json{{"value", row.value}}), (Json{{"err", row.error + refusal}}))
          << row.name;
    }
    EXPECT_EQ(w.invoke("plugin:window|inner_size"), before);

    auto resized_to = [&](const Json& value, int width, int height) {
      EXPECT_EQ(w.invoke("plugin:window|set_size", Json{{"value", value}}), (Json{{"ok", nullptr}})) << value;
      const Json wanted{{"ok", {{"width", width}, {"height", height}}}};
      EXPECT_TRUE(w.spin_until([&] { return w.invoke("plugin:window|inner_size") == wanted; }, 10000))
          << value << " gave " << w.invoke("plugin:window|inner_size") << ", not " << wanted;
    };
    resized_to(Json{{"Logical", {{"width", 500}, {"height", 400}}}}, 500 * scale, 400 * scale);
    resized_to(Json{{"Physical", {{"width", 640 * scale}, {"height", 480 * scale}}}}, 640 * scale, 480 * scale);
    resized_to(Json{{"width", 700 * scale}, {"height", 500 * scale}}, 700 * scale, 500 * scale);
  });
  EXPECT_EQ(TestWindow::problems(), std::vector<std::string>{});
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
        const auto payload = [t](int i) {
          Json p = Json::object();
          p["thread"] = t;
          p["n"] = i;
          p["text"] = "\"); window.__pwned = true; (\"";
          return p;
        };
        for (int i = 0; i < kEach; i += 2) {
          // Half the threads hand their events over two at a time.
          if (t % 2 == 0) {
            (void)app.emit("tick", payload(i));
            (void)app.emit("tick", payload(i + 1));
          } else {
            std::array<EventText, 2> both{EventText{"tick", json::dump(payload(i))},
                                          EventText{"tick", json::dump(payload(i + 1))}};
            (void)app.emit_texts(both);
          }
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

// What this process, the window's UI process, holds (MiB): its resident
// size, or under AddressSanitizer, whose quarantine keeps freed memory
// resident, the bytes its allocator has handed out and not had back.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

double held_mib() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / (1 << 20);
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
#endif
}

// Every event and channel message the page is handed is let go once the page
// has it: a hundred megabytes of them in bursts leave the UI process about
// as large as it was, where each once kept its payload for good.
TEST(Window, EventsAndChannelMessagesLeaveNothingBehind) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run({}, [](TestWindow& w) {
    const Json channel = w.eval(R"JS(
      window.__got = 0;
      window.__LUMISK_IPC__.listen('burst', (p) => { window.__got += p.length; });
      return window.__LUMISK_IPC__.channel((p) => { window.__got += p.length; });
    )JS");
    ASSERT_TRUE(channel.is_number()) << channel;
    const std::string payload = json::dump(Json(std::string(std::size_t{64} << 10, 'x')));
    constexpr std::size_t kEach = 8;  // 512 KiB of events and as much on the channel per burst
    std::size_t sent = 0;
    const auto burst = [&] {
      for (std::size_t i = 0; i < kEach; ++i) {
        w.application().emit_to_page("burst", payload);
        w.application().send_to_channel(w.application().page_generation(), channel.get<std::uint64_t>(), payload);
        sent += 2 * (std::size_t{64} << 10);
      }
      return w.spin_until([&] { return w.eval("return window.__got;") == Json(sent); }, 20000);
    };
    // The first bursts warm up what every later one reuses.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(burst());
    const double start = held_mib();
    while (sent < (std::size_t{110} << 20)) ASSERT_TRUE(burst()) << w.eval("return window.__got;") << " of " << sent;
    w.spin(500);
    const double end = held_mib();
    EXPECT_LE(end, start + 40) << "from " << start << " MiB to " << end << " MiB";
  });
}

// A channel message the page cannot read (cut JSON, base64 that is not, a
// part larger than the message it belongs to) is dropped with what was
// gathered of it; the channel goes on with the next one.
TEST(Window, AnUnreadableChannelMessageIsDroppedAndTheChannelGoesOn) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run({}, [](TestWindow& w) {
    const Json got = w.eval(R"JS(
      const seen = [];
      const ipc = window.__LUMISK_IPC__;
      const id = ipc.channel((p) => seen.push(p instanceof Uint8Array ? [...p] : p));
      const thrown = [];
      for (const text of ['{"cut', 'b{}\u0001!!not base64', 'p2\u0001AAAAAA==', 'b{"kind":"binary"}\u0001AQI=',
                          '{"whole":true}']) {
        try { ipc.channelMessage(id, text); } catch (e) { thrown.push(String(e)); }
      }
      return { seen, thrown };
    )JS");
    EXPECT_EQ(got, (Json{{"seen", Json::array({Json{{"kind", "binary"}, {"data", Json{{"0", 1}, {"1", 2}}}},
                                               Json{{"whole", true}}})},
                         {"thrown", Json::array()}}))
        << got;
  });
}

// The edges of the call channel, each as the page meets it: text the reader
// refuses, a program of the caller's choice for a url, a policy nonce that
// outlives its document, and a document of another origin calling in.
TEST(Window, TheCallChannelsBoundaryCases) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  TestWindow::run(TestWindow::facilities(make_os_facility(), make_opener_facility()), [](TestWindow& w) {
    struct Row {
      const char* name;
      std::string script;  // answers {ok} or {err}
      std::string error_starts;
    };
    const std::string settle = ".then((ok) => ({ ok }), (err) => ({ err }))";
    const std::vector<Row> rows{
        {"a lone surrogate in a command's arguments",
         "return await window.__LUMISK_IPC__.invoke('get_platform', { x: '\\ud800' })" + settle + ";",
         "unexpected end of hex escape at line 1 column "},
        {"a lone surrogate in a facility's arguments",
         "return await window.__LUMISK_IPC__.invoke('plugin:os|platform', { x: 'a\\ud800b' })" + settle + ";",
         "unexpected end of hex escape at line 1 column "},
        {"a url with a program of the caller's choice",
         "return await window.__LUMISK_IPC__.invoke('plugin:opener|open_url', "
         "{ url: 'https://example.com/', with: '/bin/sh' })" +
             settle + ";",
         "Not allowed to open url https://example.com/ with /bin/sh: urls open only in the desktop's default "
         "program"},
    };
    for (const auto& row : rows) {
      const Json answer = w.eval(row.script);
      ASSERT_TRUE(answer.contains("err")) << row.name << ": " << answer;
      EXPECT_TRUE(answer["err"].get<std::string>().starts_with(row.error_starts)) << row.name << ": " << answer;
    }

    // Each document served gets nonces of its own.
    // The document reads its own policy from the report of a script it may not run.
    const std::string read_policy = R"JS(
      return await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), { once: true });
        const inline = document.createElement('script');
        inline.textContent = 'window.__ran = true;';
        document.head.append(inline);
      });
    )JS";
    Json policies = Json::array({w.eval(read_policy)});
    w.reload();
    policies.push_back(w.eval(read_policy));
    ASSERT_TRUE(policies.is_array() && policies[0].is_string() && policies[1].is_string()) << policies;
    const auto nonces = [](const std::string& policy) {
      std::vector<std::string> out;
      for (auto at = policy.find("'nonce-"); at != std::string::npos; at = policy.find("'nonce-", at + 1)) {
        out.push_back(policy.substr(at, policy.find('\'', at + 1) - at));
      }
      return out;
    };
    const auto first = nonces(policies[0].get<std::string>());
    const auto second = nonces(policies[1].get<std::string>());
    ASSERT_FALSE(first.empty()) << policies[0];
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NE(first[i], second[i]) << i;

    // A top-level document of another origin has the call channel's script
    // but not its commands.
    w.load("data:text/html,<p>elsewhere</p>");
    ASSERT_EQ(w.eval("return location.protocol;"), Json("data:"));
    for (const char* command : {"get_platform", "plugin:os|platform"}) {
      EXPECT_EQ(w.eval(std::string("return await window.__LUMISK_IPC__.invoke('") + command + "', {})" + settle + ";"),
                (Json{{"err", std::string("Command ") + command + " not allowed by ACL"}}))
          << command;
    }
  });
}

}  // namespace
}  // namespace lumisk::framework
