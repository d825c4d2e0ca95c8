// The fs facility in a real window: reads off the main thread, anything but
// regular files and folders refused without waiting, lines bounded like
// whole files, and the readers of a page gone with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "runtime/fs_scope.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A FIFO with no writer once held its open (on the main thread for lines),
// and the window with it.
TEST(FsFacility, AFifoInAGrantedFolderIsRefusedAtOnceAndTheWindowKeepsAnswering) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  const std::string fifo = (folder / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    const Json result = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const path = )JS" + json::dump(Json(fifo)) +
                               R"JS(;
      const refused = Promise.all(['read_text_file_lines', 'read_text_file', 'read_file', 'exists', 'read_dir']
        .map((command) => settle(ipc.invoke('plugin:fs|' + command, { path }))));
      // The window answers throughout.
      const answers = [];
      let slowest = 0;
      for (let i = 0; i < 20; i++) {
        const start = performance.now();
        answers.push(await settle(ipc.invoke('get_platform')));
        slowest = Math.max(slowest, performance.now() - start);
      }
      return { refused: await refused, answers, slowest };
    )JS");
    ASSERT_TRUE(result.contains("refused")) << result;
    const std::string not_regular = "failed to read " + fifo + ": not a regular file";
    EXPECT_EQ(result["refused"],
              (Json::array({Json{{"err", not_regular}}, Json{{"err", not_regular}}, Json{{"err", not_regular}},
                            Json{{"ok", true}},
                            Json{{"err", "failed to read directory " + fifo + ": Not a directory (os error 20)"}}})));
    for (const auto& answer : result["answers"]) EXPECT_EQ(answer, (Json{{"ok", "linux"}}));
    // Loose: a frozen window would not answer at all, as no writer appears.
    EXPECT_LT(result["slowest"].get<double>(), 10000.0);
  });
}

TEST(FsFacility, ReadsLinesBoundedLikeWholeFilesAndDropsThemWithThePage) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  write_file(folder / "lines.txt", "one\r\ntwo\n\nlast");
  write_file(folder / "long.txt", "short\n" + std::string((64u << 20) + 1, 'a') + "\nafter\n");
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    auto lines_of = [&](const fs::path& path) {
      return w.eval(R"JS(
        const ipc = window.__LUMISK_IPC__;
        const out = [];
        try {
          const rid = await ipc.invoke('plugin:fs|read_text_file_lines', { path: )JS" +
                    json::dump(Json(path.string())) + R"JS( });
          for (;;) {
            const line = await ipc.invoke('plugin:fs|read_text_file_lines_next', { rid });
            // A long line as its length: a failure prints the lines.
            out.push(typeof line === 'string' && line.length > 100 ? line.length : line);
            if (line === null) break;
          }
          out.push(await ipc.invoke('plugin:fs|read_text_file_lines_next', { rid }).catch((err) => ({ err })));
        } catch (err) {
          out.push({ err });
        }
        return out;
      )JS");
    };
    EXPECT_EQ(lines_of(folder / "lines.txt"),
              (Json::array({"one", "two", "", "last", nullptr, Json{{"err", "resource id is invalid"}}})));
    EXPECT_EQ(lines_of(folder / "long.txt"),
              (Json::array({"short", Json{{"err", "failed to read " + (folder / "long.txt").string() +
                                                      ": the line is too large"}}})));

    // A reader the page left open is gone with the page.
    const Json rid = w.invoke("plugin:fs|read_text_file_lines", Json{{"path", (folder / "lines.txt").string()}});
    ASSERT_TRUE(rid.contains("ok")) << rid;
    w.reload();
    EXPECT_EQ(w.invoke("plugin:fs|read_text_file_lines_next", Json{{"rid", rid["ok"]}}),
              (Json{{"err", "resource id is invalid"}}));

    // So is one of a page whose web process ended.
    const Json again = w.invoke("plugin:fs|read_text_file_lines", Json{{"path", (folder / "lines.txt").string()}});
    ASSERT_TRUE(again.contains("ok")) << again;
    webkit_web_view_terminate_web_process(w.application().view());
    w.reload();
    EXPECT_EQ(w.invoke("plugin:fs|read_text_file_lines_next", Json{{"rid", again["ok"]}}),
              (Json{{"err", "resource id is invalid"}}));
  });
}

}  // namespace
}  // namespace lumisk::framework
