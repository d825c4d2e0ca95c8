// The graph keyboard manager: shortcut strings, the listener's decisions on
// scripted key snapshots with a scripted clock, the X keyboard-state reader
// under Xvfb with XTest key presses, and the keyboard commands end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "graph/executor/graph_processor.h"
#include "graph/graph_fixtures.h"
#include "graph/keyboard_manager/graph_keyboard_manager.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Status, …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// X key codes of the usual layout.
constexpr KeyCode kBackspace = 22, kQ = 24, kLCtrl = 37, kA = 38, kLShift = 50, kB = 56, kRShift = 62, kLAlt = 64,
                  kF5 = 71, kNumLock = 77, kNumpad1 = 87, kNumpadAdd = 86, kRCtrl = 105, kPrint = 107, kUp = 111,
                  kLMeta = 133, kMenu = 135, kMinus = 20, kKey1 = 10, kF15 = 193;

TEST(ShortcutStrings, NamesAndOrder) {
  struct Row {
    std::string name;
    KeySnapshot keys;  // ascending key codes, as the reader gives them
    std::string expected;
  };
  // Modifiers come first, in key code order, and left and right count as one name. Ctrl 37, Shift
  // 50, Alt 64, Meta 133 therefore give Ctrl+Shift+Alt+Meta, but right control is 105, so with
  // left alt held the string starts Alt+Ctrl. One main key follows, the one with the lowest code:
  // Q is 24 and A is 38, so Q wins. Codes without a name add nothing.
  const std::vector<Row> rows = {
      {"nothing", {}, ""},
      {"both controls", {kLCtrl, kRCtrl}, "Ctrl"},
      {"left modifiers in code order", {kLCtrl, kLShift, kLAlt, kF5, kLMeta}, "Ctrl+Shift+Alt+Meta+F5"},
      {"right control after left alt", {kA, kLAlt, kRCtrl}, "Alt+Ctrl+A"},
      {"right shift keeps the left order", {kLCtrl, kA, kRShift}, "Ctrl+Shift+A"},
      {"backspace", {kBackspace}, "BackSpace"},
      {"up arrow", {kUp}, "↑"},
      {"minus beside the separator", {kMinus, kLCtrl}, "Ctrl+-"},
      {"f15", {kF15}, "F15"},
      {"number pad plus", {kNumpadAdd}, "NumpadAdd"},
      {"main row 1", {kKey1}, "1"},
      {"number pad 1", {kNumpad1}, "Numpad1"},
      {"lowest main key wins", {kQ, kA}, "Q"},
      {"extra main keys vanish", {kLCtrl, kA, kB}, "Ctrl+A"},
      {"unnamed codes are ignored", {kLCtrl, kNumLock, kPrint, kMenu}, "Ctrl"},
  };
  for (const auto& row : rows) EXPECT_EQ(build_shortcut_string(row.keys), row.expected) << row.name;
}

TEST(ShortcutStrings, KeymapBitsInCodeOrderWithoutUnnamedKeys) {
  // The keymap has one bit per key code: 32 bytes of 8 bits make 256 codes. Code 105 is byte 13,
  // bit 1, and code 255 is the very last bit, byte 31, bit 7.
  std::array<char, 32> keymap{};
  auto press = [&](KeyCode code) { keymap[code / 8] = static_cast<char>(keymap[code / 8] | (1 << (code % 8))); };
  // The keys are set out of order on purpose: the snapshot must come out ascending because it is
  // read from the bits, not from the order of presses. The four codes without a name disappear in
  // named_keys.
  for (KeyCode code : {kRCtrl, kA, kLAlt, kNumLock, kPrint, kMenu, KeyCode{255}}) press(code);
  EXPECT_EQ(named_keys(held_keys(keymap)), (KeySnapshot{kA, kLAlt, kRCtrl}));
  EXPECT_EQ(build_shortcut_string(named_keys(held_keys(keymap))), "Alt+Ctrl+A");
}

// A manager posting to a processor whose queue the test reads itself.
struct Scripted {
  test::TestApp t{1};
  // Members are built in the order they are declared: the manager takes the slot, and the listener
  // takes the manager and t0, so those must stay above it.
  Shared<std::optional<GraphProcessor>> slot = std::make_shared<Guarded<std::optional<GraphProcessor>>>();
  std::optional<GraphEventReceiver> receiver;
  GraphKeyboardManager manager{slot};
  GraphKeyboardManager::Clock::time_point t0{};
  GraphKeyboardManager::Listener listener{manager, t0};

  Scripted() {
    // Only the processor goes into the slot the manager posts through. The receiving end stays
    // with the test, so events remain queued until posted() takes them out.
    auto [processor, rx] = GraphProcessor::create(t.app);
    slot->with([&](auto& s) { s = processor; });
    receiver.emplace(std::move(rx));
  }
  // Time is an argument and not read from a clock, so the tests need no sleeping and the
  // millisecond limits can be hit exactly.
  void at(int ms, const KeySnapshot& keys) { listener.pass(keys, t0 + std::chrono::milliseconds(ms)); }
  // Holds `keys` from `from` to `to` ms, one pass every 5 ms.
  void hold(int from, int to, const KeySnapshot& keys) {
    // Both ends are included when the span is a multiple of 5, so hold(20, 1020) makes its last
    // pass at 1020.
    for (int ms = from; ms <= to; ms += 5) at(ms, keys);
  }
  // The nodes of the events posted so far, in order.
  std::vector<std::string> posted() {
    // Reading empties the queue, so each call returns what was posted since the previous one.
    // Events of other kinds are taken out and dropped.
    std::vector<std::string> nodes;
    while (auto event = receiver->try_receive()) {
      if (auto* k = std::get_if<KeyboardShortcutPressed>(&*event)) nodes.push_back(k->node_id + "@" + k->instance_id);
    }
    return nodes;
  }
};

// The wait counts from the last change that was handled, not from the latest raw change. Ctrl is
// handled at 20, the snapshots at 25 and 30 come 5 and 10 ms later and are held back, and at 36
// the full 16 ms have passed. The listener then goes from Ctrl straight to Ctrl+Shift+A.
TEST(GraphKeyboardListener, KeysWithin16msAreTakenTogether) {
  Scripted s;
  s.manager.register_shortcut("cs", "I1", "Ctrl+Shift", false);
  s.manager.register_shortcut("csa", "I1", "Ctrl+Shift+A", false);
  s.manager.register_shortcut("c", "I1", "Ctrl", false);
  s.at(20, {kLCtrl});
  s.at(25, {kLCtrl, kLShift});      // pending: 5 ms after the last change
  s.at(30, {kLCtrl, kA, kLShift});  // still pending
  s.at(36, {kLCtrl, kA, kLShift});  // 16 ms: handled as one change
  s.hold(40, 500, {kLCtrl, kA, kLShift});
  EXPECT_EQ(s.posted(), (std::vector<std::string>{"c@I1", "csa@I1"})) << "Ctrl+Shift is never looked up";
}

// The lookup uses the whole string of held keys, so a shortcut on A does not match Ctrl+A. The
// phases lie 20 ms apart, which is more than the 16 ms the listener waits, so each change is
// handled on its first pass.
TEST(GraphKeyboardListener, APlainShortcutFiresOncePerPress) {
  Scripted s;
  s.manager.register_shortcut("k1", "I1", "Ctrl+A", false);
  s.manager.register_shortcut("a", "I1", "A", false);
  s.at(20, {kLCtrl});
  s.hold(40, 1000, {kLCtrl, kA});
  EXPECT_EQ(s.posted(), (std::vector<std::string>{"k1@I1"})) << "held: one event; A alone never, Ctrl is down";
  s.hold(1020, 1040, {kLCtrl});  // releasing never fires
  s.hold(1060, 1080, {kLCtrl, kA});
  // The first press was already drained above, so this single entry is the second press: going
  // back to Ctrl alone made the shortcut ready to fire again.
  EXPECT_EQ(s.posted(), (std::vector<std::string>{"k1@I1"}));
}

TEST(GraphKeyboardListener, ContinuousRepeatsEvery100msWhileTheStringHolds) {
  Scripted s;
  s.manager.register_shortcut("f5", "I1", "F5", true);
  testing::internal::CaptureStdout();
  s.hold(20, 1020, {kF5});
  // One event on the press plus ten repeats: (1020 - 20) / 100 = 10.
  EXPECT_EQ(s.posted().size(), 11u) << "on press at 20 ms, then at 120, 220, … 1020";
  // An extra modifier changes the string: the repeat pauses ...
  s.hold(1040, 1400, {kLCtrl, kF5});
  EXPECT_TRUE(s.posted().empty());
  // ... and goes on once it is released, since that leaves the same string.
  s.hold(1420, 1540, {kF5});
  // Two events 100 ms apart fit into these 120 ms, and a third does not. Letting go of Ctrl counts
  // as a release, so these come from the repeat that was paused and not from a fresh press.
  EXPECT_EQ(s.posted().size(), 2u);
  // Releasing F5 itself ends the repeat, which is what writes the "Stopped continuous trigger"
  // line checked below.
  s.hold(1560, 1800, {});
  EXPECT_TRUE(s.posted().empty());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Shortcut triggered: F5 (continuous: true)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[GraphKeyboardManager] Stopped continuous trigger: F5\n"), std::string::npos) << out;
}

TEST(GraphKeyboardListener, NoProcessorOrAClosedQueue) {
  Scripted s;
  s.manager.register_shortcut("k1", "I1", "Ctrl+A", false);
  // With the slot empty there is nobody to post to. The trigger is still looked up and logged, and
  // the listener carries on.
  s.slot->with([](auto& p) { p.reset(); });
  testing::internal::CaptureStdout();
  s.at(20, {kLCtrl, kA});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Shortcut triggered: Ctrl+A (continuous: false)"),
            std::string::npos);

  auto [processor, rx] = GraphProcessor::create(s.t.app);
  rx.close();  // what a processor whose run task ended leaves behind
  s.slot->with([&](auto& p) { p = processor; });
  testing::internal::CaptureStderr();
  // The keys have to be released first: a plain shortcut fires once per press, so holding the
  // combination on from 20 ms would not try the closed queue at all.
  s.at(40, {});
  s.at(60, {kLCtrl, kA});
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find(
          "[GraphKeyboardManager] Failed to trigger node: Failed to send keyboard shortcut event: channel closed"),
      std::string::npos);
}

// The table is keyed by the shortcut string, so the second Ctrl+A takes the entry over from n1,
// and unregistering n1 then finds nothing and logs nothing. Unregistering goes by node and
// instance together and removes every string of that pair: F1 and F2 belong to k1 in I1, F3 to k1
// in I2.
TEST(GraphKeyboardManager, RegistrationsReplaceAndUnregisterPerInstance) {
  Scripted s;
  testing::internal::CaptureStdout();
  s.manager.register_shortcut("n1", "I1", "Ctrl+A", false);
  s.manager.register_shortcut("n2", "I1", "Ctrl+A", true);
  s.manager.unregister_shortcut("n1", "I1");
  s.manager.register_shortcut("k1", "I1", "F1", false);
  s.manager.register_shortcut("k1", "I1", "F2", false);
  s.manager.register_shortcut("k1", "I2", "F3", false);
  s.manager.unregister_shortcut("k1", "I2");
  // This is a copy of the table, so the removals further down do not change what is checked here.
  const auto left = s.manager.shortcuts();
  EXPECT_EQ(left.at("Ctrl+A").node_id, "n2");
  EXPECT_TRUE(left.contains("F1") && left.contains("F2") && !left.contains("F3"));
  s.manager.unregister_shortcut("k1", "I1");
  s.manager.clear_all_shortcuts();
  s.manager.clear_all_shortcuts();
  const std::string out = testing::internal::GetCapturedStdout();
  // The whole output is compared, so the missing line for n1 is checked too. One entry, n2's
  // Ctrl+A, is left for the first clear, and none for the second.
  EXPECT_EQ(out,
            "[GraphKeyboardManager] Registered shortcut: Ctrl+A for node: n1 (continuous: false)\n"
            "[GraphKeyboardManager] Registered shortcut: Ctrl+A for node: n2 (continuous: true)\n"
            "[GraphKeyboardManager] Registered shortcut: F1 for node: k1 (continuous: false)\n"
            "[GraphKeyboardManager] Registered shortcut: F2 for node: k1 (continuous: false)\n"
            "[GraphKeyboardManager] Registered shortcut: F3 for node: k1 (continuous: false)\n"
            "[GraphKeyboardManager] Unregistered shortcut: F3 for node: k1\n"
            "[GraphKeyboardManager] Unregistered shortcut: F1 for node: k1\n"
            "[GraphKeyboardManager] Unregistered shortcut: F2 for node: k1\n"
            "[GraphKeyboardManager] Cleared 1 keyboard shortcuts\n"
            "[GraphKeyboardManager] Cleared 0 keyboard shortcuts\n");
}

// ---- Under Xvfb ----

// Holds keys down through XTest on a connection of its own; Xvfb releases
// them when that connection closes.
class FakeKeys {
 public:
  // A null name makes Xlib use the DISPLAY variable, so the variable must be set before this
  // object is created. If the connection fails the pointer is null, and ok() has to be checked
  // before set() is called.
  FakeKeys() : m_display(XOpenDisplay(nullptr)) {}
  ~FakeKeys() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  bool ok() const { return m_display != nullptr; }
  void set(KeyCode code, bool down) {
    XTestFakeKeyEvent(m_display, code, down ? True : False, 0);
    // XTest requests are buffered in the client. XSync sends them and waits until the server has
    // handled them, so a reader on another connection sees the key from the next snapshot on.
    XSync(m_display, False);
  }

 private:
  Display* m_display;
};

struct XTestRow {
  const char* name;
  std::vector<KeyCode> codes;
  std::string expected;
};

// Keys are pressed in the order of the row, which need not be the code order; the first row
// presses control before alt and still expects Alt+Ctrl+A.
class KeyStateReaderThroughXTest : public testing::TestWithParam<XTestRow> {};

TEST_P(KeyStateReaderThroughXTest, ExactKeyCodesThroughXTest) {
  if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
  const XTestRow& row = GetParam();
  test::Xvfb x;
  // Both the reader and FakeKeys find the server through this variable, so it must be set before
  // either connects.
  test::ScopedEnv display("DISPLAY", x.display());
  auto reader = KeyStateReader::open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  FakeKeys keys;
  ASSERT_TRUE(keys.ok());
  for (KeyCode code : row.codes) keys.set(code, true);
  const auto held = reader->snapshot();
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(build_shortcut_string(*held), row.expected);
  for (KeyCode code : row.codes) keys.set(code, false);
  // The `now &&` keeps a failed read from being dereferenced, so an error counts as not yet
  // released.
  EXPECT_TRUE(test::eventually([&] {
    const auto now = reader->snapshot();
    return now && now->empty();
  }));
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyStateReaderThroughXTest,
                         testing::Values(XTestRow{"RightControlLeftAltA", {kRCtrl, kLAlt, kA}, "Alt+Ctrl+A"},
                                         XTestRow{"Up", {kUp}, "↑"}, XTestRow{"Backspace", {kBackspace}, "BackSpace"},
                                         XTestRow{"PrintIsUnnamed", {kLCtrl, kPrint}, "Ctrl"}),
                         test::RowName{});

// By default Xlib ends the process when its connection breaks. The reader has to turn that into an
// error value, which is why merely reaching the checks below is part of the test.
TEST(KeyStateReader, AServerThatGoesAwayFailsTheReadAndNotTheProcess) {
  if (!test::Xvfb::installed()) GTEST_SKIP() << "no Xvfb";
  test::Xvfb x;
  test::ScopedEnv display("DISPLAY", x.display());
  auto reader = KeyStateReader::open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  ASSERT_TRUE(reader->snapshot().has_value());
  x.kill();
  // Reading again after the loss must give the same error each time and not crash on the dead
  // connection.
  for (int read = 0; read < 3; ++read) {
    const auto lost = reader->snapshot();
    ASSERT_FALSE(lost.has_value()) << read;
    EXPECT_EQ(lost.error(), "Lost the connection to the X display") << read;
  }
  // A reader opened once the server is back reads again.
  x.restart();
  // DISPLAY still holds the value set at the top, so this also relies on the restarted server
  // answering under the same display name.
  auto again = KeyStateReader::open();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->snapshot().has_value());
}

// Needs no Xvfb, since the point is a display number that no server answers.
TEST(KeyStateReader, NoDisplay) {
  test::ScopedEnv display("DISPLAY", ":9999");
  auto reader = KeyStateReader::open();
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), "Could not connect to a X display");
}

}  // namespace

namespace test {
namespace {

// Runs xdotool on the display: its one process holds the keys while it sleeps.
void xdotool(const std::string& display, const std::string& args) {
  // The call returns once xdotool has exited, so its sleeps and key releases are over by then.
  // ASSERT needs a function returning void and leaves only this helper; the calling test goes on
  // after a failure.
  const std::string line = fmt::format("DISPLAY={} xdotool {}", display, args);
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The id k1 occurs in both instances with different labels, so the log shows which of the two
// nodes ran: Combo for I1, Other for I2. The shortcutKey in the node data is not what the X tests
// rely on; they register their keys by command.
Json keyboard_graph() {
  return multi_graph_json(
      {instance_json("I1", "One", true,
                     {node_json("k1", "keyboard-trigger", Json{{"label", "Combo"}, {"shortcutKey", "Ctrl+Shift+A"}}),
                      node_json("f5", "keyboard-trigger", Json{{"label", "Hold"}, {"continuousMode", true}})}),
       instance_json("I2", "Two", true, {node_json("k1", "keyboard-trigger", Json{{"label", "Other"}})})});
}

// Counts by node id alone, so events of k1 from I1 and I2 would be added together.
std::size_t node_events(Driver& s, const std::string& node_id) {
  std::size_t n = 0;
  for (const auto& e : s.events("graph_node_triggered")) n += e["nodeId"] == node_id;
  return n;
}

// Before any start there is no manager, so the commands that need one fail, while the question
// whether the listener runs is still answered with false.
TEST(GraphKeyboardCommands, BeforeAnyStartAndWithoutProcessor) {
  Driver s;
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"register_graph_keyboard_shortcut", Json{{"nodeId", "k1"}, {"instanceId", "I1"}, {"shortcutKey", "F1"}}},
           {"unregister_graph_keyboard_shortcut", Json{{"nodeId", "k1"}, {"instanceId", "I1"}}},
           {"clear_all_graph_keyboard_shortcuts", Json::object()},
           {"stop_graph_keyboard_listener", Json::object()}}) {
    EXPECT_EQ(err(s.call(command, args)), "Graph keyboard manager not initialized") << command;
  }
  EXPECT_EQ(err(s.call("start_graph_keyboard_listener")),
            "Graph processor must be initialized before starting keyboard listener");
  EXPECT_EQ(ok(s.call("is_graph_keyboard_listener_running")), false);
  // Arguments are checked before the manager is looked for: in the same state as above, a bad
  // isContinuous gives the argument error and not "not initialized".
  EXPECT_EQ(err(s.call("register_graph_keyboard_shortcut",
                       Json{{"nodeId", "k1"}, {"instanceId", "I1"}, {"shortcutKey", "F1"}, {"isContinuous", "yes"}})),
            "invalid args `isContinuous` for command `register_graph_keyboard_shortcut`: invalid type: string "
            "\"yes\", expected a boolean");
}

// Starting succeeds even though the display cannot be opened. The failure shows up afterwards, as
// a line on standard error and as a listener that reports it is not running.
TEST(GraphKeyboardCommands, WithoutADisplayTheListenerReportsNotRunning) {
  Driver s(DriverOptions{.env = {{"DISPLAY", ":9999"}}});
  // Starting the listener needs a graph processor, so the graph is activated first.
  ok(s.call("activate_graph"));
  ok(s.call("start_graph_keyboard_listener"));
  EXPECT_TRUE(
      s.wait_for([](const DriverOutput& o) { return o.err.find("[GraphKeyboardManager]") != std::string::npos; }));
  // The listener gives up in its own time after the start call has returned, so the answer has to
  // be polled.
  EXPECT_TRUE(eventually([&] { return ok(s.call("is_graph_keyboard_listener_running")) == false; }));
  // The manager exists all the same: its table works without a display.
  ok(s.call("register_graph_keyboard_shortcut", Json{{"nodeId", "k1"}, {"instanceId", "I1"}, {"shortcutKey", "F1"}}));
}

class GraphKeyboardUnderX : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies can use x and s
    // without checking that they hold a value.
    if (!Xvfb::installed() || std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no Xvfb or xdotool";
    x.emplace();
    // The display goes into the driver's own environment and not into that of the test process;
    // xdotool gets it on its command line.
    s.emplace(DriverOptions{.env = {{"DISPLAY", x->display()}}});
    ok(s->call("activate_graph"));
    ok(s->call("update_multi_instance_graph", Json{{"multiGraph", keyboard_graph()}}));
  }
  void start() {
    ok(s->call("start_graph_keyboard_listener"));
    // Waits until the listener reports that it is monitoring, as keys pressed before that could be
    // missed.
    ASSERT_TRUE(s->wait_log("[GraphKeyboardManager] Starting keyboard shortcut monitoring"));
  }
  void reg(const std::string& node, const std::string& instance, const std::string& keys, bool continuous = false) {
    ok(s->call("register_graph_keyboard_shortcut",
               Json{{"nodeId", node}, {"instanceId", instance}, {"shortcutKey", keys}, {"isContinuous", continuous}}));
  }
  // The driver is declared after the server and so is destroyed first; its display stays up until
  // it has shut down. Both are optional so that nothing is started when SetUp skips.
  std::optional<Xvfb> x;
  std::optional<Driver> s;
};

TEST_F(GraphKeyboardUnderX, AComboRunsItsNodeOnce) {
  start();
  reg("k1", "I1", "Ctrl+Shift+A");
  // The combination stays down for 0.3 s, long enough for several repeats at 100 ms, so a count of
  // one below shows that a plain shortcut does not repeat.
  xdotool(x->display(), "keydown ctrl shift a sleep 0.3 keyup a shift ctrl");
  EXPECT_TRUE(s->wait_log("[KeyboardTriggerNode] Keyboard trigger executed: Combo"));
  EXPECT_TRUE(s->wait_for([](const DriverOutput& o) { return o.events("graph_node_triggered").size() >= 2; }));
  // Waiting for the expected events does not rule out extra ones. The pause gives a surplus run
  // time to appear before the exact counts are taken.
  quiet_period(200ms);
  EXPECT_EQ(s->count_log("Shortcut triggered: Ctrl+Shift+A (continuous: false)"), 1u);
  EXPECT_EQ(s->count_log("[KeyboardTriggerNode] Keyboard trigger executed: Combo"), 1u);
  EXPECT_EQ(node_events(*s, "k1"), 2u) << "the node's own event and the engine's";
  EXPECT_EQ(s->count_log("[KeyboardTriggerNode] Keyboard trigger executed: Other"), 0u);
}

// The counterpart of the test above for the continuous flag: one long press has to run the node
// several times and stop on release.
TEST_F(GraphKeyboardUnderX, AHeldContinuousShortcutRepeats) {
  start();
  reg("f5", "I1", "F5", true);
  const auto pressed = std::chrono::steady_clock::now();
  xdotool(x->display(), "keydown F5 sleep 1 keyup F5");
  // The time is taken around the whole xdotool call, so it also covers the start of that process
  // and is at least as long as the key was down. With 1080 ms measured, the ceiling is 10 + 2 = 12
  // runs.
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  // The stop line comes after the last repeat of the hold, so counting from here on does not cut
  // the series short.
  EXPECT_TRUE(s->wait_log("[GraphKeyboardManager] Stopped continuous trigger: F5"));
  quiet_period(200ms);
  // A repeat at most every 100 ms while held; a loaded machine can only
  // stretch the gaps, so the floor is loose and the ceiling follows the hold.
  const std::size_t runs = s->count_log("[KeyboardTriggerNode] Keyboard trigger executed: Hold");
  EXPECT_GE(runs, 4u);
  EXPECT_LE(runs, static_cast<std::size_t>(held.count() / 100) + 2) << "held " << held.count() << " ms";
}

TEST_F(GraphKeyboardUnderX, StopAndStartAtOnceLeaveOneListener) {
  start();
  ok(s->call("stop_graph_keyboard_listener"));
  // Checked without polling: the listener must report that it is not running as soon as stop
  // returns, even if the old loop is still finishing.
  EXPECT_EQ(ok(s->call("is_graph_keyboard_listener_running")), false);
  ok(s->call("start_graph_keyboard_listener"));
  // Starting a listener that already runs succeeds and does nothing more. That is why the
  // "Started" line is expected twice and not three times: once from the fixture's start() and once
  // for this pair.
  ok(s->call("start_graph_keyboard_listener"));
  EXPECT_EQ(ok(s->call("is_graph_keyboard_listener_running")), true);
  reg("k1", "I1", "Ctrl+Shift+A");
  reg("k1", "I2", "F6");
  // Must remove F6 alone. The same node id in I1 keeps its combination, which the next key press
  // proves.
  ok(s->call("unregister_graph_keyboard_shortcut", Json{{"nodeId", "k1"}, {"instanceId", "I2"}}));
  xdotool(x->display(), "keydown ctrl shift a sleep 0.3 keyup a shift ctrl");
  xdotool(x->display(), "keydown F6 sleep 0.2 keyup F6");
  EXPECT_TRUE(s->wait_log("[KeyboardTriggerNode] Keyboard trigger executed: Combo"));
  // A leftover second listener would log its own trigger, so it gets time to do so before the
  // count.
  quiet_period(300ms);
  EXPECT_EQ(s->count_log("Shortcut triggered: Ctrl+Shift+A (continuous: false)"), 1u) << "one listener polls";
  EXPECT_EQ(s->count_log("[GraphKeyboardManager] Started keyboard shortcut monitoring"), 2u);
  EXPECT_EQ(s->count_log("Shortcut triggered: F6 (continuous: false)"), 0u) << "(k1, I2) was unregistered";
}

// The graph listener and the controllers' hotkeys each read the display on a
// connection of their own. A server that goes away ends both with one line
// each and leaves the driver answering; once it is back, a start reads again.
TEST_F(GraphKeyboardUnderX, ALostDisplayEndsBothListenersAndNotTheProcess) {
  start();
  reg("k1", "I1", "Ctrl+Shift+A");
  // The binding ends in a lower-case a while the graph shortcut uses A, yet the same physical
  // press has to reach both. The value starts at 0 with a maximum of 100, which leaves room for an
  // increase on both presses of this test.
  const Json controller{{"id", "c"},
                        {"name", "C"},
                        {"parameter_name", "LMSK_C"},
                        {"explanation", ""},
                        {"min_value", 0.0},
                        {"max_value", 100.0},
                        {"default_value", 0.0},
                        {"current_value", 0.0},
                        {"step_size", 1.0},
                        {"control_mode", "Step"},
                        {"keyboard_bindings", Json{{"increase_key", "Ctrl+Shift+a"}}},
                        {"is_active", true},
                        {"polling_enabled", false}};
  ok(s->call("restore_controllers_from_frontend", Json{{"controllers", Json::array({controller})}}));
  ok(s->call("start_global_hotkeys"));
  // One press reaches both: the graph's shortcut and the controller's key.
  const auto press_both = [&] {
    const std::size_t shortcuts = s->count_log("Shortcut triggered: Ctrl+Shift+A (continuous: false)");
    const std::size_t updates = s->events("custom_parameter_value_updated").size();
    xdotool(x->display(), "keydown ctrl shift a sleep 0.3 keyup a shift ctrl");
    EXPECT_TRUE(s->wait_log("Shortcut triggered: Ctrl+Shift+A (continuous: false)", shortcuts + 1));
    EXPECT_TRUE(s->wait_for(
        [&](const DriverOutput& o) { return o.events("custom_parameter_value_updated").size() > updates; }));
  };
  // Shows that both listeners work before the server is taken away; without it, the silence
  // afterwards would prove nothing.
  press_both();

  // Marks where standard error ends now, so that whatever was written earlier stays out of the
  // counts below.
  const std::size_t err_before = s->output().err.size();
  x->kill();
  // Each listener notices the loss by itself when it next uses its connection, so both states are
  // polled.
  EXPECT_TRUE(eventually([&] { return ok(s->call("is_graph_keyboard_listener_running")) == false; }));
  EXPECT_TRUE(eventually([&] { return ok(s->call("is_global_hotkeys_running")) == false; }));
  EXPECT_TRUE(s->wait_log("[GraphKeyboardManager] Keyboard shortcut monitoring stopped"));
  EXPECT_TRUE(s->wait_log("[HotkeyManager] Global hotkey monitoring stopped"));
  // A command that has nothing to do with the keyboard shows that the process is still alive and
  // answering.
  EXPECT_EQ(ok(s->call("get_platform")), "linux");
  quiet_period(200ms);
  // Each call takes the current output again and looks only at the part written after the mark.
  // The search goes on behind each hit, so matches do not overlap, and counting "\n" gives the
  // number of lines.
  const auto count_err = [&](std::string_view line) {
    const std::string err = s->output().err.substr(err_before);
    std::size_t n = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + line.size())) ++n;
    return n;
  };
  EXPECT_EQ(
      count_err(
          "[GraphKeyboardManager] Lost the connection to the X display: keyboard shortcuts of the graphs are off\n"),
      1u)
      << s->output().err;
  EXPECT_EQ(count_err("[HotkeyManager] Lost the connection to the X display: global hotkeys are off\n"), 1u)
      << s->output().err;
  EXPECT_EQ(count_err("\n"), 2u) << "nothing else went to standard error";

  x->restart();
  // The listeners are started again by command after the server has returned. The shortcut and the
  // controller are not set up a second time, so the press below also shows that both survived the
  // loss.
  ok(s->call("start_graph_keyboard_listener"));
  ok(s->call("start_global_hotkeys"));
  // The 2 asks for the second such line; the first, from before the loss, is still in the log and
  // would satisfy a plain wait at once.
  EXPECT_TRUE(s->wait_log("[GraphKeyboardManager] Starting keyboard shortcut monitoring", 2));
  EXPECT_TRUE(s->wait_log("[HotkeyManager] Starting global hotkey monitoring", 2));
  press_both();
  EXPECT_EQ(ok(s->call("is_graph_keyboard_listener_running")), true);
  EXPECT_EQ(ok(s->call("is_global_hotkeys_running")), true);
}

}  // namespace
}  // namespace test
}  // namespace lumisk
