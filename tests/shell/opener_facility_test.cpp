// The page's links leave through the program's one desktop opener, the one
// the open_url command uses: the first opener program that starts, started
// detached (a session of its own, no child of ours, input and output
// discarded), with the address as its only argument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/window.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// What the stand-in opener wrote of itself: each key's values in order.
std::map<std::string, std::vector<std::string>> read_started(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> seen;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return seen;
}

TEST(OpenerFacility, APageLinkOpensThroughTheDesktopOpenerDetached) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path record = dir.path() / "started";
  fs::create_directories(bin);
  // Only "xdg-open" is on the search path ("wslview" would come first under
  // the Windows Subsystem for Linux, which this run is not). It writes its
  // own process id, parent, session and standard streams, then its
  // arguments, one a line.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                     "read -r pid comm state ppid pgrp session rest < /proc/$$/stat\n"
                                     "in=$(readlink /proc/$$/fd/0)\n"
                                     "out=$(readlink /proc/$$/fd/1)\n"
                                     "printf 'pid=%s\\nppid=%s\\nsession=%s\\nstdin=%s\\nstdout=%s\\n' "
                                     "\"$pid\" \"$ppid\" \"$session\" \"$in\" \"$out\" > \""
                                  << record.string()
                                  << ".tmp\"\nfor a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done >> \""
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
  auto started = read_started(record);
  ASSERT_EQ(started["pid"].size(), 1u);
  EXPECT_EQ(started["arg"], std::vector<std::string>{url});
  EXPECT_EQ(started["session"], started["pid"]) << "not in a session of its own";
  EXPECT_NE(started["ppid"], std::vector<std::string>{std::to_string(::getpid())}) << "a child of ours";
  EXPECT_EQ(started["stdin"], std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(started["stdout"], std::vector<std::string>{"/dev/null"});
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
