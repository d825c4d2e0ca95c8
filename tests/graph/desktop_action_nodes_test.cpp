// The sound, file and URL action nodes, run by the graph engine through
// lumisk-cmd: recording stand-ins for the desktop opener first on PATH, and
// an ALSA default device that writes what it plays into a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio_player/sound_fixtures.h"
#include "graph/graph_fixtures.h"
#include "graph/nodes/categories/actions/desktop_action_nodes.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

// These tests run single action nodes in a separate process and judge them by what comes out: log
// lines, standard error, events, and files left on disk. OpenerNodes makes a directory with a
// scripted xdg-open the whole PATH and reads back the arguments each start recorded.
// AudioActionNodeRun sends ALSA output to a file and measures the peak of its samples. Most tests
// go through run_node, which activates the engine, pushes a two-node graph and triggers its first
// node; the hotkey node behind it tells whether the flow continued.
void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A node wired to a hotkey action: its "vts_request" shows that the flow
// went on past the node under test.
Json graph_with(const std::string& type, Json data) {
  // The node under test has the fixed id "a", which run_node and the later triggers name.
  return multi_graph_json({instance_json(
      "i1", "Main", true,
      {node_json("a", type, std::move(data)), node_json("h", "vts-hotkey-action", Json{{"actionHotkeyId", "after"}})},
      {edge_json("e1", "a", "h")})});
}

// The order matters: before activation a trigger is answered with "Graph processor not
// initialized", and before the graph is pushed there is no node "a" to find.
void run_node(Driver& s, const std::string& type, Json data) {
  ok(s.call("activate_graph"));
  ok(s.call("update_multi_instance_graph", Json{{"multiGraph", graph_with(type, std::move(data))}}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
}

class OpenerNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(records());
    // Each start writes its arguments, one a line, to records/<pid>; the
    // exit status is chosen by the test through `m_exit`.
    write_executable(bin() / "xdg-open",
                     "#!/bin/sh\n"
                     "PATH=/usr/bin:/bin\n"
                     "out=\"" +
                         records().string() +
                         "/$$\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                         "mv \"$out.tmp\" \"$out\"\n"
                         "exit $(cat \"" +
                         (m_tmp.path() / "exit").string() + "\" 2>/dev/null || echo 0)\n");
  }

  // With bin() as the only PATH entry, a desktop opener installed on the machine cannot be picked
  // up. WSL_DISTRO_NAME, which WSL sets in its sessions, is given no value so that the results do
  // not depend on where the tests run.
  DriverOptions options() const {
    DriverOptions o;
    o.env["PATH"] = bin().string();
    o.env["WSL_DISTRO_NAME"] = std::nullopt;
    return o;
  }

  // The script reads this file as it ends, so the status holds for every later exit until it is
  // written again. The temporary stream closes at the end of the statement, and the value is then
  // on disk.
  void exit_with(int status) { std::ofstream(m_tmp.path() / "exit") << status; }

  // The count is a lower bound, and a timeout is recorded without ending the test: the caller gets
  // whatever has been recorded and must compare the contents itself.
  std::vector<std::vector<std::string>> wait_for_starts(std::size_t count) const {
    EXPECT_TRUE(eventually([&] { return starts().size() >= count; }));
    return starts();
  }

  // Each inner vector is one start of the opener. Directory order is unspecified, so tests with
  // several starts must compare without order. Arguments are stored one a line, so one that
  // contained a newline would come back as two.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : fs::directory_iterator(records())) {
      if (entry.path().extension() == ".tmp") continue;
      std::ifstream in(entry.path());
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      out.push_back(std::move(args));
    }
    return out;
  }

  fs::path bin() const { return m_tmp.path() / "bin"; }
  fs::path records() const { return m_tmp.path() / "records"; }

  // The Driver is a local of the test body and is destroyed before the fixture's members, so this
  // directory outlives the process that uses it.
  TempDir m_tmp;
};

TEST_F(OpenerNodes, FilePathsReachTheOpenerAsOneLiteralArgument) {
  // Two of the rows carry a touch command for this file. It would appear only if a shell
  // interpreted one of those paths.
  const std::string pwned = (m_tmp.path() / "pwned").string();
  struct Row {
    std::string path;
    std::string display;
  };
  // The display name is what follows the last slash: the second path ends in "/pwned)", which
  // leaves "pwned)". The third would show as "pwned", but its node also gets a fileName, and that
  // wins.
  const std::vector<Row> rows = {
      {"/tmp/a b.txt", "a b.txt"},
      {"$(touch " + pwned + ")", "pwned)"},
      {"notes; touch " + pwned, "My notes"},
  };
  Driver s(options());
  ok(s.call("activate_graph"));
  std::vector<Json> nodes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json data{{"filePath", rows[i].path}};
    if (i == 2) data["fileName"] = "My notes";  // named in the log lines in place of the path
    nodes.push_back(node_json("f" + std::to_string(i), "file-open-action", data));
  }
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph", multi_graph_json({instance_json("i1", "Main", true, nodes)})}}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ok(s.call("trigger_graph_node", Json{{"nodeId", "f" + std::to_string(i)}}));
    EXPECT_TRUE(s.wait_log("[FileOpenActionNode] Successfully opened file: " + rows[i].display)) << rows[i].path;
  }
  auto seen = wait_for_starts(rows.size());
  std::vector<std::vector<std::string>> expected;
  // One expected element per start means one argument per start. Had "/tmp/a b.txt" been split at
  // the space, its record would hold two lines and the comparison would fail.
  for (const auto& row : rows) expected.push_back({row.path});
  EXPECT_THAT(seen, ::testing::UnorderedElementsAreArray(expected));
  EXPECT_FALSE(fs::exists(pwned)) << "no shell ever read a path";
  EXPECT_TRUE(s.wait_log("[FileOpenActionNode] File open output executing: file-open-action Node -> a b.txt"));
}

TEST_F(OpenerNodes, TwentyRunsLeaveNoZombieAndAFailingOpenerIsReported) {
  // The status is set before the first start, so all twenty openers exit with 4.
  exit_with(4);
  Driver s(options());
  run_node(s, "file-open-action", Json{{"filePath", "/tmp/x.txt"}});
  // run_node has already triggered the node once; nineteen more make the twenty that the later
  // counts expect.
  for (int i = 1; i < 20; ++i) ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
  wait_for_starts(20);
  EXPECT_TRUE(
      eventually([&] { return s.output().err.find("xdg-open exited with status 4 for x.txt") != std::string::npos; }));
  // The node reported success: the opener had started.
  EXPECT_TRUE(s.wait_log("[FileOpenActionNode] Successfully opened file: x.txt", 20));
  EXPECT_EQ(s.wait_events("vts_request", 20).size(), 20u);
  // This is polled because the process may collect an exited child a moment after the child's
  // record appears.
  EXPECT_TRUE(eventually([&] { return s.zombie_children().empty(); }));
}

TEST_F(OpenerNodes, UnsafeOrUnstartablePathsAreRefusedInOwnWords) {
  struct Row {
    const char* name;
    std::string path;
    std::string cause;
  };
  // The explicit length 3 keeps the byte after the NUL; built from the plain literal, the string
  // would end at "a" and be an ordinary path.
  const std::vector<Row> rows = {
      {"option-like", "--help", "File path must not begin with '-'"},
      {"nul byte", std::string("a\0b", 3), "Invalid argument"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new process for each row keeps one row's log from satisfying the next row's wait. The
    // records directory is shared by both rows, so it must stay empty throughout.
    Driver s(options());
    run_node(s, "file-open-action", Json{{"filePath", row.path}, {"fileName", "doc"}});
    EXPECT_TRUE(
        s.wait_log("[GraphProcessor] Node execution failed for file-open-action Node (file-open-action): "
                   "File open failed: Failed to open file: " +
                   row.cause));
    // Standard error is a pipe of its own: wait for it as well.
    const std::string line = "[FileOpenActionNode] Failed to open file doc: Failed to open file: " + row.cause;
    EXPECT_TRUE(eventually([&] { return s.output().err.find(line) != std::string::npos; })) << s.output().err;
    EXPECT_TRUE(starts().empty());
  }
}

TEST_F(OpenerNodes, NoFilePathStartsNothingAndGoesOn) {
  Driver s(options());
  // A number in place of the path counts as no path: the node logs that and the hotkey behind it
  // still runs.
  run_node(s, "file-open-action", Json{{"filePath", 3}});
  EXPECT_TRUE(s.wait_log("[FileOpenActionNode] File open output node has no file path set: file-open-action Node"));
  EXPECT_EQ(s.wait_events("vts_request", 1).size(), 1u);
  // Absence can only be checked after some time; a start made by mistake gets 300 ms to leave its
  // record.
  quiet_period(std::chrono::milliseconds(300));
  EXPECT_TRUE(starts().empty());
}

TEST_F(OpenerNodes, UrlsAreOpenedWithHttpsUnlessTheyNameHttp) {
  struct Row {
    std::string url;
    std::string opened;
  };
  const std::vector<Row> rows = {
      {"example.com", "https://example.com"},
      {"HTTP://x", "HTTP://x"},
      {"https://stream.example/live?a=1&b=2", "https://stream.example/live?a=1&b=2"},
      {"file:///etc/passwd", "https://file:///etc/passwd"},
      {"-e", "https://-e"},
  };
  for (const auto& row : rows) EXPECT_EQ(url_to_open(row.url), row.opened) << row.url;

  Driver s(options());
  run_node(s, "open-url-action", Json{{"url", "example.com"}});
  EXPECT_TRUE(s.wait_log("[OpenUrlActionNode] Successfully opened URL: https://example.com"));
  EXPECT_EQ(wait_for_starts(1), (std::vector<std::vector<std::string>>{{"https://example.com"}}));
}

TEST_F(OpenerNodes, AMissingOrEmptyUrlFailsTheNode) {
  struct Row {
    Json url;
    std::string error;
  };
  // A value that is not a string and an empty string are told apart by their messages, and neither
  // one starts the opener.
  const std::vector<Row> rows = {{Json(5), "No URL specified"}, {Json(""), "URL is empty"}};
  for (const auto& row : rows) {
    Driver s(options());
    run_node(s, "open-url-action", Json{{"url", row.url}});
    EXPECT_TRUE(
        s.wait_log("[GraphProcessor] Node execution failed for open-url-action Node (open-url-action): " + row.error));
  }
  // A failed run still follows its edges.
  EXPECT_TRUE(starts().empty());
}

TEST_F(OpenerNodes, NoOpenerOnPathIsReportedWithTheSystemsText) {
  DriverOptions o = options();
  // The directory "empty" is never created, so the search for xdg-open finds nothing and the
  // system's text is the one for a missing file.
  o.env["PATH"] = (m_tmp.path() / "empty").string();
  Driver s(o);
  run_node(s, "open-url-action", Json{{"url", "example.com"}});
  EXPECT_TRUE(
      s.wait_log("[GraphProcessor] Node execution failed for open-url-action Node (open-url-action): "
                 "Failed to open URL https://example.com: No such file or directory"));
  // The failure is reported twice under different prefixes: by the processor in the log, and by
  // the node itself on standard error.
  const std::string line = "[OpenUrlActionNode] Failed to open URL https://example.com: No such file or directory";
  EXPECT_TRUE(eventually([&] { return s.output().err.find(line) != std::string::npos; })) << s.output().err;
}

TEST(DisplayFileName, LastComponentOrUnknown) {
  EXPECT_EQ(display_file_name("/home/me/sounds/ding.wav"), "ding.wav");
  EXPECT_EQ(display_file_name("ding.wav"), "ding.wav");
  // A trailing slash leaves no last component, and ".." names a directory step, not a file; both
  // get the fallback text, as the empty path does.
  EXPECT_EQ(display_file_name("/home/me/sounds/"), "Unknown file");
  EXPECT_EQ(display_file_name("/home/me/.."), "Unknown file");
  EXPECT_EQ(display_file_name(""), "Unknown file");
}

class AudioActionNodeRun : public ::testing::Test {
 protected:
  // The tone is made once for the suite and is only read afterwards. Its rate, 22050, is also in
  // the name played() looks for, and its amplitude, 0.8, enters the expected peak.
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    make_tone(dir() / "tone.wav", 22050, 0.3, 0.8);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static fs::path dir() { return s_dir->path(); }

  // This must run before played() is used, because it sets m_out. Each name gets its own
  // directory, so a row never reads an earlier row's output. ALSA loads the listed files in order,
  // so the test's default device replaces the system's; HOME is redirected to keep a personal
  // .asoundrc out. ALSA puts the sample rate in place of %r in the file name.
  DriverOptions with_file_device(const std::string& name) {
    m_out = dir() / ("out-" + name);
    fs::create_directories(m_out);
    write_file(m_out / "asound.conf", file_sink_config(m_out / "played-%r.raw"));
    DriverOptions options;
    options.env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + (m_out / "asound.conf").string();
    options.env["HOME"] = dir().string();
    return options;
  }
  fs::path played() const { return m_out / "played-22050.raw"; }

  static TempDir* s_dir;
  fs::path m_out;
};
TempDir* AudioActionNodeRun::s_dir = nullptr;

TEST_F(AudioActionNodeRun, PercentVolumeReachesThePlayer) {
  struct Row {
    const char* name;
    Json data;
    std::string volume;
  };
  // The node's volume is a percentage and the player's a fraction: 80 becomes 0.8 and 12.5 becomes
  // 0.125. A node without a volume plays at 0.5.
  const std::vector<Row> rows = {
      {"eighty", Json{{"volume", 80}}, "0.8"},
      {"fraction", Json{{"volume", 12.5}}, "0.125"},
      {"default", Json::object(), "0.5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json data = row.data;
    data["audioFilePath"] = (dir() / "tone.wav").string();
    Driver s(with_file_device(row.name));
    run_node(s, "audio-action", data);
    EXPECT_TRUE(s.wait_log("[AudioActionNode] Playing audio file: tone.wav at volume " + row.volume));
    EXPECT_TRUE(s.wait_log("[AudioPlayer] Playing: tone.wav (vol: " + row.volume + ")"));
    // The samples are read only after this line; before it the file could hold just part of the
    // tone.
    EXPECT_TRUE(s.wait_log("[AudioPlayer] Playback completed"));
    EXPECT_EQ(s.wait_events("vts_request", 1).size(), 1u);
    const auto samples = read_s16(played());
    // At volume 0.125 this gives 0.8 * 32767 * 0.125, about 3277, and the check below allows 5
    // percent plus 2 steps, about 166 either way.
    const double expected_peak = 0.8 * 32767 * std::stod(row.volume);
    EXPECT_NEAR(peak(samples), expected_peak, expected_peak * 0.05 + 2);
  }
}

TEST_F(AudioActionNodeRun, ARefusedVolumeOnlyReachesStandardError) {
  Driver s(with_file_device("loud"));
  // 150 percent becomes 1.5, above the player's limit. The node logs the refusal and still passes
  // the flow on.
  run_node(s, "audio-action", Json{{"audioFilePath", (dir() / "tone.wav").string()}, {"volume", 150}});
  EXPECT_EQ(s.wait_events("vts_request", 1).size(), 1u) << "the flow went on";
  EXPECT_TRUE(eventually([&] {
    return s.output().err.find(
               "[AudioActionNode] Failed to play audio: Audio playback error: Invalid volume level: "
               "1.5. Must be between 0.0 and 1.0") != std::string::npos;
  }));
  EXPECT_EQ(s.count_log("[AudioPlayer] Playback completed"), 0u);
  // The sink file does not even exist, so the volume was refused before any sound went to the
  // device.
  EXPECT_FALSE(fs::exists(played()));
}

TEST_F(AudioActionNodeRun, NoPathOrAnUnreadableFileLeavesTheFlowRunning) {
  Driver s(with_file_device("missing"));
  run_node(s, "audio-action", Json{{"volume", 50}});
  EXPECT_TRUE(s.wait_log("[AudioActionNode] Audio output node has no file path set: audio-action Node"));
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph", graph_with("audio-action", Json{{"audioFilePath", (dir() / "none.wav").string()}})}}));
  ok(s.call("trigger_graph_node", Json{{"nodeId", "a"}}));
  // Events add up over the life of the process: the run without a path gave the first request, and
  // the run with the missing file must give the second.
  EXPECT_EQ(s.wait_events("vts_request", 2).size(), 2u);
  EXPECT_TRUE(
      eventually([&] { return s.output().err.find("[AudioActionNode] Failed to play audio: ") != std::string::npos; }));
}

}  // namespace
}  // namespace lumisk::test
