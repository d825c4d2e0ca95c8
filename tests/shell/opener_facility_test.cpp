// The page's links leave through the program's one desktop opener, the one
// the open_url command uses: the first opener program that starts, started
// detached (a session of its own, no child of ours, input and output
// discarded), with the address as its only argument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/window.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// What the stand-in opener saw of itself.
struct Started {
  long ppid = 0;
  long session = 0;
  long pid = 0;
  std::string stdin_target, stdout_target;
  std::vector<std::string> args;
};

std::optional<Started> read_started(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Started s;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid") s.pid = std::stol(value);
    if (key == "stat") {
      // pid (comm) state ppid pgrp session ...
      char state = 0;
      long pgrp = 0;
      std::sscanf(value.c_str() + value.rfind(')') + 1, " %c %ld %ld %ld", &state, &s.ppid, &pgrp, &s.session);
    }
    if (key == "stdin") s.stdin_target = value;
    if (key == "stdout") s.stdout_target = value;
    if (key == "arg") s.args.push_back(value);
  }
  return s;
}

TEST(OpenerFacility, APageLinkOpensThroughTheDesktopOpenerDetached) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path record = dir.path() / "started";
  fs::create_directories(bin);
  // Only "xdg-open" is on the search path; "wslview" would come first under
  // the Windows Subsystem for Linux, which this run is not.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                     "in_fd=$(readlink /proc/$$/fd/0)\n"
                                     "out_fd=$(readlink /proc/$$/fd/1)\n"
                                     "{\n"
                                     "  printf 'pid=%s\\n' \"$$\"\n"
                                     "  printf 'stat=%s\\n' \"$(cat /proc/$$/stat)\"\n"
                                     "  printf 'stdin=%s\\n' \"$in_fd\"\n"
                                     "  printf 'stdout=%s\\n' \"$out_fd\"\n"
                                     "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                                     "} > \""
                                  << record.string() << ".tmp\"\nmv \"" << record.string() << ".tmp\" \""
                                  << record.string() << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  test::ScopedEnv wsl("WSL_DISTRO_NAME", std::nullopt);
  const std::string url = "https://example.com/a b?c=1&d='2'";
  TestWindow::run(TestWindow::facilities(make_opener_facility()), [&](TestWindow& w) {
    const Json answer =
        w.eval("return await window.__LUMISK_IPC__.invoke('plugin:opener|open_url', { url: " + json::dump(Json(url)) +
               " }).then((ok) => ({ ok }), (err) => ({ err }));");
    EXPECT_EQ(answer, (Json{{"ok", nullptr}}));
  });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(record); }));
  const auto started = read_started(record);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->args, std::vector<std::string>{url});
  EXPECT_EQ(started->session, started->pid) << "not in a session of its own";
  EXPECT_NE(started->ppid, static_cast<long>(::getpid())) << "a child of ours";
  EXPECT_EQ(started->stdin_target, "/dev/null");
  EXPECT_EQ(started->stdout_target, "/dev/null");
}

TEST(OpenerFacility, ALinkNoOpenerCanTakeFailsWithTheFacilitysText) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  test::ScopedEnv path("PATH", dir.path().string());
  test::ScopedEnv wsl("WSL_DISTRO_NAME", std::nullopt);
  TestWindow::run(TestWindow::facilities(make_opener_facility()), [&](TestWindow& w) {
    const Json answer = w.eval(
        "return await window.__LUMISK_IPC__.invoke('plugin:opener|open_url', { url: 'https://example.com/' })"
        ".then((ok) => ({ ok }), (err) => ({ err }));");
    EXPECT_EQ(answer, (Json{{"err", "Failed to open url https://example.com/: no desktop opener could be started"}}));
  });
}

}  // namespace
}  // namespace lumisk::framework
