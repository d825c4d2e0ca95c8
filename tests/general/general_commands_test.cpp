// The general commands, driven from outside through the headless driver, with
// recording stand-ins for the desktop's opener programs first on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "runtime/fs_scope.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

namespace fs = std::filesystem;
using test::Driver;
using test::DriverOptions;
using test::run_driver;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What one start of a recording stand-in saw.
struct Record {
  std::string program;
  long pid = 0;
  long ppid = 0;
  long session = 0;
  // Link targets of descriptors 0 and 1, such as "/dev/null", as they were when the program
  // started.
  std::string stdin_target, stdout_target;
  // The arguments in order, without the program's own name.
  std::vector<std::string> args;
};

// The temporary stream is closed at the end of its statement, so the text is complete before the
// mode is set and before anything can run the file. The mode is replaced, not added to, and
// becomes 0750. If the file could not be created, fs::permissions throws and the test fails there.
void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class GeneralCommands : public ::testing::Test {
 protected:
  // The folders must exist before the first start: the shell's redirection does not create them,
  // and the directory iterator in read_records throws when records is missing.
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(records());
    fs::create_directories(data_home());
  }

  fs::path bin() const { return m_tmp.path() / "bin"; }
  fs::path records() const { return m_tmp.path() / "records"; }
  fs::path data_home() const { return m_tmp.path() / "data"; }
  // The folder name must match the one the process uses below its data home. The persistence test
  // opens the same folder with FsScope.
  fs::path grants_file() const { return data_home() / "com.desk-app.lumisk" / ".persisted-scope"; }

  // A stand-in that writes its pid, parent, session, standard streams and
  // arguments to records/<name>.<pid>, then exits.
  void add_recorder(const std::string& name) {
    // The script appends its own pid to this path, so two starts of the same program leave two
    // records, for example xdg-open.4711 and xdg-open.4712.
    const auto out = (records() / name).string();
    write_executable(bin() / name,
                     "#!/bin/sh\n"
                     "PATH=/usr/bin:/bin\n"
                     "out=\"" +
                         out +
                         ".$$\"\n"
                         "in_fd=$(readlink /proc/$$/fd/0)\n"
                         "out_fd=$(readlink /proc/$$/fd/1)\n"
                         "{\n"
                         "  printf 'pid=%s\\n' \"$$\"\n"
                         "  printf 'stat=%s\\n' \"$(cat /proc/$$/stat)\"\n"
                         "  printf 'stdin=%s\\n' \"$in_fd\"\n"
                         "  printf 'stdout=%s\\n' \"$out_fd\"\n"
                         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                         "} > \"$out.tmp\"\n"
                         "mv \"$out.tmp\" \"$out\"\n");
  }

  DriverOptions options(std::optional<std::string> path = std::nullopt) const {
    DriverOptions o;
    o.env["PATH"] = path ? *path : bin().string();
    o.env["WSL_DISTRO_NAME"] = std::nullopt;
    o.data_home = data_home();
    return o;
  }

  // The iteration order of a folder is unspecified, so the position of a record says nothing about
  // which program started first. Callers look at element 0 only after asserting that there is
  // exactly one.
  std::vector<Record> read_records() const {
    std::vector<Record> out;
    for (const auto& entry : fs::directory_iterator(records())) {
      const std::string file = entry.path().filename().string();
      if (file.ends_with(".tmp")) continue;
      Record r;
      // Cuts at the last dot, where the pid begins: "xdg-open.4711" gives "xdg-open", and a
      // program name with dots of its own would survive.
      r.program = file.substr(0, file.rfind('.'));
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        // Splits at the first '=', so an argument that contains one stays whole: "arg=a=b" gives
        // the key "arg" and the value "a=b".
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pid") r.pid = std::stol(value);
        if (key == "stat") {
          // pid (comm) state ppid pgrp session ...
          char state = 0;
          long pgrp = 0;
          // Starts after the last ')' because the program name in the parentheses may itself hold
          // blanks or parentheses. From "4711 (xdg-open) S 1 4711 4711 ..." it reads state S,
          // parent 1, group 4711 and session 4711. State and group are read only to get past them.
          std::sscanf(value.c_str() + value.rfind(')') + 1, " %c %ld %ld %ld", &state, &r.ppid, &pgrp, &r.session);
        }
        if (key == "stdin") r.stdin_target = value;
        if (key == "stdout") r.stdout_target = value;
        if (key == "arg") r.args.push_back(value);
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // An answer can arrive before the started program has written its record, so this polls. The
  // outcome of the wait is not passed on, and the result may hold fewer or more records than asked
  // for; callers must check the size.
  std::vector<Record> wait_for_records(std::size_t count) const {
    test::eventually([&] { return read_records().size() >= count; });
    return read_records();
  }

  // The root of every path the fixture hands out.
  TempDir m_tmp;
};

// The id may be a string or a number; tests fetch the answer by the same value.
std::string call(const std::string& cmd, const Json& args, const Json& id) { return test::call_line(cmd, args, id); }

TEST_F(GeneralCommands, GetPlatformAnswersLinuxWhateverTheArgumentsAndNamesMatchExactly) {
  // All six requests go to one process, so the unknown commands must neither end it nor change its
  // exit code.
  auto run = run_driver({call("get_platform", Json::object(), "empty"), call("get_platform", {{"x", 1}}, "object"),
                         call("get_platform", Json::array({1, 2}), "array"), call("Get_platform", {}, "capital"),
                         call("get_platform ", {}, "blank"), call("getPlatform", {}, "camel")},
                        options());
  ASSERT_EQ(run.exit_code, 0);
  // Compares the whole answer, so an extra key would fail as well.
  for (const char* id : {"empty", "object", "array"})
    EXPECT_EQ(run.answer(id), Json({{"id", id}, {"ok", "linux"}})) << id;
  EXPECT_EQ(run.answer("capital")["err"], "Command Get_platform not found");
  // One of the two blanks belongs to the requested name "get_platform ", the other to the message.
  EXPECT_EQ(run.answer("blank")["err"], "Command get_platform  not found");
  EXPECT_EQ(run.answer("camel")["err"], "Command getPlatform not found");
}

TEST_F(GeneralCommands, ListPrintsTheGeneralRows) {
  DriverOptions o = options();
  o.args = {"--list"};
  auto run = run_driver({}, o);
  ASSERT_EQ(run.exit_code, 0);
  // The newline in the pattern makes the name end its line, so a longer name that merely begins
  // with it does not match. Other rows and any order are accepted.
  for (const char* name : {"get_platform", "open_url", "open_file_with_system", "allow_directory_in_fs_scope"})
    EXPECT_THAT(run.out, HasSubstr(std::string(name) + "\n"));
}

struct OpenFileFailure {
  // Serves as the request id and as the label in failure messages, so it must be unique within the
  // table.
  const char* name;
  Json args;
  std::string error;  // exact, or a prefix when `prefix` is set
  bool prefix = false;
};

TEST_F(GeneralCommands, OpenFileWithSystemFailuresStartNothing) {
  // The opener is present on purpose: a start that should not happen would leave a record instead
  // of failing unnoticed.
  add_recorder("xdg-open");
  // For open-with, a null and an absent name give the same error, while a name made only of blanks
  // gives another. Blank is meant in the Unicode sense: U+00A0, U+3000, U+2003 and U+0085 count,
  // the zero width space U+200B does not. The error text keeps the name as given, so " cat" shows
  // up with its leading blank. For reveal, an empty path and paths made only of slashes have no
  // parent folder.
  const std::vector<OpenFileFailure> rows = {
      {"capital_open", {{"filePath", "/tmp/a/b.txt"}, {"action", "Open"}}, "Unknown action: Open"},
      {"empty_action", {{"filePath", "/tmp/a/b.txt"}, {"action", ""}}, "Unknown action: "},
      {"open_with_null",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", nullptr}},
       "No application specified for open-with action"},
      {"open_with_absent",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}},
       "No application specified for open-with action"},
      {"open_with_blanks",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", "   "}},
       "Application name cannot be empty"},
      {"open_with_empty",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", ""}},
       "Application name cannot be empty"},
      {"open_with_unicode_blanks",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", "\u00a0\u3000\u2003\u0085\t"}},
       "Application name cannot be empty"},
      {"open_with_zero_width_space_is_a_name",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", "\u200b"}},
       std::string("Failed to open file with \u200b: ") + std::strerror(ENOENT)},
      {"open_with_leading_blank",
       {{"filePath", "/tmp/a/b.txt"}, {"action", "open-with"}, {"openWith", " cat"}},
       std::string("Failed to open file with  cat: ") + std::strerror(ENOENT)},
      {"reveal_empty", {{"filePath", ""}, {"action", "reveal"}}, "Unable to determine parent directory"},
      {"reveal_root", {{"filePath", "/"}, {"action", "reveal"}}, "Unable to determine parent directory"},
      {"reveal_slashes", {{"filePath", "///"}, {"action", "reveal"}}, "Unable to determine parent directory"},
      {"missing_action",
       {{"filePath", "/tmp/a/b.txt"}},
       "invalid args `action` for command `open_file_with_system`: command open_file_with_system missing required key "
       "action"},
      {"path_not_string",
       {{"filePath", 3}, {"action", "open"}},
       "invalid args `filePath` for command `open_file_with_system`: invalid type: integer `3`, expected a string"},
      {"open_with_not_string",
       {{"filePath", "/x"}, {"action", "open-with"}, {"openWith", 1.5}},
       "invalid args `openWith` for command `open_file_with_system`: invalid type: floating point `1.5`, expected a "
       "string"},
  };
  std::vector<std::string> requests;
  for (const auto& row : rows) requests.push_back(call("open_file_with_system", row.args, row.name));
  auto run = run_driver(requests, options());
  ASSERT_EQ(run.exit_code, 0);
  for (const auto& row : rows) {
    const Json answer = run.answer(row.name);
    // Stops the test before a missing error is read as a string, and prints the answer that came
    // instead.
    ASSERT_TRUE(answer.contains("err")) << row.name << ": " << answer.dump();
    EXPECT_EQ(answer["err"].get<std::string>(), row.error) << row.name;
  }
  // An absence cannot be polled for. The pause gives a program started by mistake time to write
  // its record before the folder is checked.
  test::quiet_period(std::chrono::milliseconds(200));
  EXPECT_TRUE(read_records().empty());
}

struct OpenFileStart {
  const char* name;
  Json args;  // "{marker}" in filePath stands for a file the case names
  std::string program;
  std::string arg;  // with "{marker}" as in filePath
};

// Adds the row parameter to the same fixture, so the parameterised test can use the recorders and
// paths above.
class GeneralCommandsOpenFileStart : public GeneralCommands, public testing::WithParamInterface<OpenFileStart> {};

// The row's text with "{marker}" replaced by `marker`; whether it had one.
bool put_marker(std::string& text, const std::string& marker) {
  // Replaces the first occurrence only, so a text can use the placeholder once; 8 is the length of
  // "{marker}". "x; touch {marker}" becomes "x; touch " followed by the marker's path.
  const auto at = text.find("{marker}");
  if (at == std::string::npos) return false;
  text.replace(at, 8, marker);
  return true;
}

TEST_P(GeneralCommandsOpenFileStart, OpenFileWithSystemStartsTheProgramWithOneArgument) {
  const OpenFileStart& row = GetParam();
  add_recorder("xdg-open");
  // With both programs available, a wrong choice shows up as a wrong program name in the record
  // and not as a failed start.
  add_recorder("viewer");
  const std::string marker = (m_tmp.path() / "no-shell").string();
  Json args = row.args;
  std::string path = args["filePath"].get<std::string>();
  const bool names_marker = put_marker(path, marker);
  args["filePath"] = path;
  std::string arg = row.arg;
  // The expected argument gets the same path as the request, otherwise the two could not be equal.
  // Whether it had a placeholder does not matter here.
  put_marker(arg, marker);
  auto run = run_driver({call("open_file_with_system", args, "call")}, options());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answer("call"), Json({{"id", "call"}, {"ok", nullptr}}));
  const auto started = wait_for_records(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, row.program);
  // Exactly one argument, even where the path holds blanks or a semicolon, as in "/m/model
  // file.json".
  EXPECT_EQ(started[0].args, std::vector<std::string>{arg});
  EXPECT_EQ(run.out, "") << "open_file_with_system logs nothing";
  if (names_marker) {
    EXPECT_FALSE(fs::exists(marker)) << "the path went through a shell";
  }
}

// Reveal opens the parent folder: "/tmp/a/b.txt" gives "/tmp/a", a bare name gives ".", and
// "/b.txt" gives "/". A trailing slash does not count as a level, so "/tmp/a/" gives "/tmp". Open
// and open-with pass the path on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, GeneralCommandsOpenFileStart,
    testing::Values(
        OpenFileStart{"reveal", {{"filePath", "/tmp/a/b.txt"}, {"action", "reveal"}}, "xdg-open", "/tmp/a"},
        OpenFileStart{"reveal_bare_name", {{"filePath", "b.txt"}, {"action", "reveal"}}, "xdg-open", "."},
        OpenFileStart{"reveal_in_root", {{"filePath", "/b.txt"}, {"action", "reveal"}}, "xdg-open", "/"},
        OpenFileStart{"reveal_trailing_slash", {{"filePath", "/tmp/a/"}, {"action", "reveal"}}, "xdg-open", "/tmp"},
        OpenFileStart{
            "open_unchanged", {{"filePath", "x; touch {marker}"}, {"action", "open"}}, "xdg-open", "x; touch {marker}"},
        OpenFileStart{"open_with_named_program",
                      {{"filePath", "/m/model file.json"}, {"action", "open-with"}, {"openWith", "viewer"}},
                      "viewer",
                      "/m/model file.json"}),
    test::RowName{});

TEST_F(GeneralCommands, StartedProgramsAreReapedWhileTheProcessRuns) {
  add_recorder("xdg-open");
  // Uses a live Driver instead of run_driver, because zombies can be seen only while their parent
  // is still running.
  Driver driver(options());
  driver.send(call("open_file_with_system", {{"filePath", "/tmp/a/b.txt"}, {"action", "reveal"}}, 1));
  driver.send(call("open_file_with_system", {{"filePath", "/tmp/a/b.txt"}, {"action", "open"}}, 2));
  driver.send(call("open_url", {{"url", "https://example.invalid/"}}, 3));
  for (int id : {1, 2, 3}) ASSERT_FALSE(driver.answer(id).is_null()) << id;
  // Three records prove that all three programs really ran; without this, an empty zombie list
  // could just mean that nothing had started.
  ASSERT_EQ(wait_for_records(3).size(), 3u);
  // The recorders have exited; once the waiters have run, no zombie may stay.
  std::vector<pid_t> zombies;
  test::eventually([&] {
    // Refilled on each poll, so the failure message below counts what the last look found.
    zombies = driver.zombie_children();
    return zombies.empty();
  });
  EXPECT_TRUE(zombies.empty()) << zombies.size() << " zombie children";
  // Must come after the zombie check: when the process ends, its children pass to another parent
  // and would no longer be listed.
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(GeneralCommands, OpenUrlStartsTheOpenerDetached) {
  add_recorder("xdg-open");
  // A second opener that would also work, so that starting more than one would show as an extra
  // record.
  add_recorder("gio");
  Driver driver(options());
  // The text is not checked for being a URL; it reaches the opener as it is.
  driver.send(call("open_url", {{"url", "not a url"}}, "u"));
  auto answer = driver.answer("u");
  ASSERT_FALSE(answer.is_null());
  EXPECT_EQ(answer, Json({{"id", "u"}, {"ok", nullptr}}));
  // Waits while the process is still alive. Had it ended first, the opener would have been given a
  // new parent, and the comparison of ppid with the process's pid below would prove nothing.
  const auto started = wait_for_records(1);
  ASSERT_EQ(driver.finish(), 0);
  EXPECT_THAT(driver.output().out, HasSubstr("[OpenURL] Opening URL: not a url\n"));
  ASSERT_EQ(started.size(), 1u) << "only the first opener that starts is used";
  const Record& r = started[0];
  EXPECT_EQ(r.program, "xdg-open");
  EXPECT_EQ(r.args, std::vector<std::string>{"not a url"});
  EXPECT_NE(r.ppid, driver.pid()) << "the opener is a child of the process";
  // A session has the pid of the process that created it as its id, so equality means the opener
  // leads its own session.
  EXPECT_EQ(r.session, r.pid) << "the opener is not in a session of its own";
  EXPECT_EQ(r.stdin_target, "/dev/null");
  EXPECT_EQ(r.stdout_target, "/dev/null");
}

TEST_F(GeneralCommands, OpenUrlFallsBackToTheNextOpener) {
  // No xdg-open is installed here, so the search has to move on to gio.
  add_recorder("gio");
  auto run = run_driver({call("open_url", {{"url", "https://example.invalid/a b"}}, "u")}, options());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answer("u")["ok"], nullptr);
  const auto started = wait_for_records(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "gio");
  // gio needs its subcommand "open" in front of the URL. The URL stays a single argument despite
  // its blank.
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"open", "https://example.invalid/a b"}));
}

struct NoOpenerPath {
  const char* name;
  bool empty_folder;  // PATH names a folder without programs; else PATH is empty
};

class GeneralCommandsNoOpener : public GeneralCommands, public testing::WithParamInterface<NoOpenerPath> {};

TEST_P(GeneralCommandsNoOpener, OpenUrlWithoutOpenerFailsWithTheSystemText) {
  const fs::path empty_dir = m_tmp.path() / "empty";
  fs::create_directories(empty_dir);
  const std::string path = GetParam().empty_folder ? empty_dir.string() : std::string();
  auto run = run_driver({call("open_url", {{"url", "not a url"}}, "u")}, options(path));
  ASSERT_EQ(run.exit_code, 0);
  // An empty PATH and a PATH without programs must end in the same error, with the URL repeated
  // unchanged.
  EXPECT_EQ(run.answer("u")["err"], std::string("Failed to open URL not a url: ") + std::strerror(ENOENT));
  // The line is logged before an opener is found, so it appears although the command fails.
  EXPECT_THAT(run.out, HasSubstr("[OpenURL] Opening URL: not a url\n"));
}

INSTANTIATE_TEST_SUITE_P(Rows, GeneralCommandsNoOpener,
                         testing::Values(NoOpenerPath{"EmptyPath", false}, NoOpenerPath{"PathOfAnEmptyFolder", true}),
                         test::RowName{});

TEST_F(GeneralCommands, OpenUrlReportsAFailedExecOfTheLastOpener) {
  // Found on PATH and executable, but no program: the new process's exec
  // fails and has to tell us why.
  write_executable(bin() / "kde-open", "this is not a program\n");
  // The file has no "#!" line, so the kernel refuses it with ENOEXEC. execvp would then try it as
  // a shell script, so this error also shows that no such fallback hides the failure. As kde-open
  // is the only file in the folder, the ENOENT of openers that are absent must not replace its
  // error either.
  auto run = run_driver({call("open_url", {{"url", "x"}}, "u")}, options());
  EXPECT_EQ(run.answer("u")["err"], std::string("Failed to open URL x: ") + std::strerror(ENOEXEC));
}

TEST_F(GeneralCommands, BadArgumentsLeaveNoTrace) {
  add_recorder("xdg-open");
  // An argument list given as an array counts as lacking the key, while a null value counts as
  // present with the wrong type; the expected texts below differ accordingly.
  auto run = run_driver({call("open_url", {{"url", 3}}, "url"), call("open_url", Json::array({"x"}), "array"),
                         call("allow_directory_in_fs_scope", {{"directoryPath", nullptr}}, "dir")},
                        options());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answer("url")["err"],
            "invalid args `url` for command `open_url`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(run.answer("array")["err"],
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(run.answer("dir")["err"],
            "invalid args `directoryPath` for command `allow_directory_in_fs_scope`: invalid type: null, expected a "
            "string");
  // Arguments are checked before a command logs its first line, so even the "Opening URL" line is
  // absent.
  EXPECT_EQ(run.out, "");
  test::quiet_period(std::chrono::milliseconds(200));
  EXPECT_TRUE(read_records().empty());
  // The start-up rewrite of the grants file may have run; no grant is in it.
  if (fs::exists(grants_file())) {
    std::ifstream in(grants_file(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The span only views `bytes`, which has to stay alive and unchanged during the decoding.
    auto grants =
        fs_scope_detail::decode_grants(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(grants.has_value()) << grants.error();
    // Only the allowed list has to be empty; the forbidden list may hold the grants file itself,
    // as the next test shows.
    EXPECT_TRUE(grants->allowed.empty());
  }
}

TEST_F(GeneralCommands, AllowDirectoryPersistsTheGrantForTheNextRun) {
  const fs::path granted = m_tmp.path() / "models";
  fs::create_directories(granted);
  auto first =
      run_driver({call("allow_directory_in_fs_scope", {{"directoryPath", granted.string()}}, "grant")}, options());
  ASSERT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.answer("grant"), Json({{"id", "grant"}, {"ok", nullptr}}));
  // The exact output, with the path as the caller wrote it and not in the canonical form that is
  // stored.
  EXPECT_EQ(first.out, "[FSScope] Allowing directory in filesystem scope: " + granted.string() +
                           "\n[FSScope] Successfully allowed directory: " + granted.string() + "\n");

  // Reads the file afresh on each call, so it must be called after a run has ended to see what
  // that run stored.
  auto read_grants = [&] {
    std::ifstream in(grants_file(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fs_scope_detail::decode_grants(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  auto grants = read_grants();
  ASSERT_TRUE(grants.has_value()) << grants.error();
  // Grants are stored with symlinks resolved, and the temporary folder may lie behind one.
  // fs::canonical throws for a path that does not exist, which is why the folder was created
  // first.
  const std::string canonical = fs::canonical(granted).string();
  EXPECT_THAT(grants->allowed, ::testing::IsSupersetOf({canonical, canonical + "/**"}));
  // The grants file is on the forbidden list, so a grant that covers its folder does not open the
  // file itself.
  EXPECT_THAT(grants->forbidden, ::testing::Contains(fs::weakly_canonical(grants_file()).string()));

  // A second process finds the grant: it keeps it when it adds its own.
  const fs::path other = m_tmp.path() / "presets";
  // This folder is never created, yet granting it succeeds. The expected path therefore comes from
  // fs::weakly_canonical, which accepts missing parts.
  auto second =
      run_driver({call("allow_directory_in_fs_scope", {{"directoryPath", other.string()}}, "grant")}, options());
  EXPECT_EQ(second.answer("grant")["ok"], nullptr);
  grants = read_grants();
  ASSERT_TRUE(grants.has_value()) << grants.error();
  EXPECT_THAT(grants->allowed,
              ::testing::IsSupersetOf({canonical + "/**", fs::weakly_canonical(other).string() + "/**"}));
  // Loads the stored grants a further time, now in the test process, to check their effect and not
  // just their text.
  FsScope scope(data_home() / "com.desk-app.lumisk");
  // The file does not exist; the decision rests on the path alone, which lies below the folder
  // granted in the first run.
  EXPECT_TRUE(scope.is_allowed(granted / "model.vtube.json"));
}

TEST_F(GeneralCommands, AllowDirectoryFailureNamesTheScopeError) {
  // The data folder cannot be created: a file stands where its parent should be.
  std::ofstream(m_tmp.path() / "blocked") << "x";
  DriverOptions o = options();
  // The data home is itself a regular file, so no folder can be created beneath it.
  o.data_home = m_tmp.path() / "blocked";
  auto run = run_driver({call("allow_directory_in_fs_scope", {{"directoryPath", "/tmp/x"}}, "grant")}, o);
  ASSERT_EQ(run.exit_code, 0);
  // Only the start is compared, because the rest is the scope's own error text.
  EXPECT_THAT(run.answer("grant")["err"].get<std::string>(), StartsWith("Failed to allow directory: "));
  EXPECT_THAT(run.out, HasSubstr("[FSScope] Allowing directory in filesystem scope: /tmp/x\n"));
  // The success line may be logged only after the grant has been stored, unlike the first line,
  // which announces the attempt.
  EXPECT_THAT(run.out, Not(HasSubstr("Successfully")));
}

}  // namespace
}  // namespace lumisk
