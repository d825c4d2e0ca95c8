// Downloads of the page in a real window: saved in the download folder under
// a name that fits the file system, the page told how each one ended, and a
// stalled download folder never holding the window.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/download_names.h"
#include "json/utf8.h"
#include "shell/fuse_mounts.h"
#include "shell/window.h"
#include "support/row_name.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

struct FitRow {
  const char* name;
  std::string file;
  std::string suffix;
  std::size_t max;
  std::string fitted;
};

class FitFileName : public testing::TestWithParam<FitRow> {};

TEST_P(FitFileName, CutsTheStemOnACharacterBoundary) {
  EXPECT_EQ(fit_file_name(GetParam().file, GetParam().suffix, GetParam().max), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FitFileName,
    testing::Values(FitRow{"fits", "sheet_hotkeys.pdf", "", 255, "sheet_hotkeys.pdf"},
                    FitRow{"latin_cut", std::string(20, 'a') + ".pdf", "", 10, "aaaaaa.pdf"},
                    FitRow{"number_kept", std::string(20, 'a') + ".csv", " (12)", 14, "aaaaa (12).csv"},
                    // "あ" is three bytes: nine left for the stem hold three of them, ten too.
                    FitRow{"japanese_boundary", "あああああ.md", "", 12, "あああ.md"},
                    FitRow{"japanese_no_split", "あああああ.md", "", 13, "あああ.md"},
                    FitRow{"no_extension", std::string(12, 'b'), "", 5, "bbbbb"},
                    FitRow{"dot_file", ".hidden", "", 4, ".hid"},
                    FitRow{"extension_too_long", "a." + std::string(20, 'x'), "", 8, "a.xxxxxx"},
                    // The number stays, or every numbered name would be the first.
                    FitRow{"extension_too_long_numbered", "a." + std::string(20, 'x'), " (1)", 8, "a.xx (1)"}),
    test::RowName{});

// Each name is claimed when it is chosen: a second download chosen before the
// first has written anything takes the next name, also where the extension
// alone fills the limit; a link under the name is never followed.
TEST(FreeDownloadPath, ClaimsEachNameWhenItIsChosen) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  const auto first = free_download_path(folder, "sheet_hotkeys.md", 255);
  const auto second = free_download_path(folder, "sheet_hotkeys.md", 255);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(first->filename(), "sheet_hotkeys.md");
  EXPECT_EQ(second->filename(), "sheet_hotkeys (1).md");
  EXPECT_TRUE(fs::is_regular_file(*first));
  EXPECT_EQ(fs::file_size(*first), 0U);

  const std::string long_extension = "a." + std::string(300, 'x');
  const auto one = free_download_path(folder, long_extension, 255);
  const auto two = free_download_path(folder, long_extension, 255);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_NE(*one, *two);
  EXPECT_EQ(two->filename().string().size(), 255U);

  fs::create_symlink(folder / "elsewhere", folder / "linked.pdf");
  const auto linked = free_download_path(folder, "linked.pdf", 255);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(linked->filename(), "linked (1).pdf");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// The window's download folder, as the desktop names it in user-dirs.dirs.
class DownloadFolder {
 public:
  explicit DownloadFolder(const fs::path& folder)
      : m_config(m_dir.path() / "config"), m_env("XDG_CONFIG_HOME", m_config.string()) {
    fs::create_directories(m_config);
    std::ofstream(m_config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

 private:
  // Read again once the variable is back (members end in reverse order).
  struct Reload {
    ~Reload() { g_reload_user_special_dirs_cache(); }
  } m_reload;
  test::TempDir m_dir;
  fs::path m_config;
  test::ScopedEnv m_env;
};

// Starts downloads of `files` (name and text) as the page does, and answers
// the window's "download_result" for each, in their order.
Json download(TestWindow& w, const Json& files, int timeout_ms = 60000) {
  return w.eval(R"JS(
    const files = )JS" +
                    json::dump(files) +
                    R"JS(;
    const results = new Map();
    window.__LUMISK_IPC__.listen('download_result', (r) => results.set(r.url, r));
    const urls = [];
    for (const [name, text] of files) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([text]));
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      urls.push(a.href);
      // Two downloads within about a millisecond lose the first.
      await new Promise((r) => setTimeout(r, 20));
    }
    while (urls.some((u) => !results.has(u))) await new Promise((r) => setTimeout(r, 20));
    return urls.map((u) => { const { url, ...rest } = results.get(u); return rest; });
  )JS",
                timeout_ms);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(Downloads, LongNamesAreShortenedToFitAndEachSaveIsReported) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path()) / "Downloads";
  DownloadFolder downloads(folder);
  const std::string latin = std::string(299, 'L');
  const std::string japanese = repeat("日本語の長いモデル名", 12);  // 120 characters, 360 bytes
  TestWindow::run({}, [&](TestWindow& w) {
    const Json files = Json::array(
        {Json::array({latin + "_hotkeys.pdf", "pdf"}), Json::array({japanese + "_hotkeys.csv", "csv"}),
         Json::array({japanese + "_hotkeys.md", "md"}), Json::array({japanese + "_hotkeys.md", "md again"})});
    const Json results = download(w, files);
    ASSERT_TRUE(results.is_array() && results.size() == 4) << results;
    std::vector<fs::path> saved;
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_EQ(results[i]["ok"], true) << results[i];
      const fs::path path = results[i]["path"].get<std::string>();
      saved.push_back(path);
      EXPECT_EQ(path.parent_path(), folder);
      EXPECT_LE(path.filename().native().size(), 255u) << path;
      EXPECT_TRUE(json::is_valid_utf8(path.filename().native())) << path;
      EXPECT_EQ(read_all(path), files[i][1].get<std::string>()) << path;
    }
    EXPECT_TRUE(saved[0].filename().native().starts_with(std::string(200, 'L')));
    EXPECT_EQ(saved[0].extension(), ".pdf");
    EXPECT_EQ(saved[1].extension(), ".csv");
    EXPECT_TRUE(saved[1].filename().native().starts_with(repeat("日本語の長いモデル名", 8)));
    EXPECT_EQ(saved[2].extension(), ".md");
    // The second of the same name keeps its number.
    EXPECT_TRUE(saved[3].filename().native().ends_with(" (1).md")) << saved[3];
    EXPECT_NE(saved[2], saved[3]);
  });
}

TEST(Downloads, AFolderThatCannotHoldTheFileIsReportedAndNothingIsSaved) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  // A file where the folder should be: no save succeeds, even as root.
  const fs::path folder = fs::canonical(dir.path()) / "Downloads";
  std::ofstream(folder) << "not a folder";
  DownloadFolder downloads(folder);
  TestWindow::run({}, [&](TestWindow& w) {
    const Json results = download(w, Json::array({Json::array({"sheet_hotkeys.pdf", "pdf"})}));
    ASSERT_TRUE(results.is_array() && results.size() == 1) << results;
    EXPECT_EQ(results[0]["ok"], false);
    EXPECT_EQ(results[0]["error"], "cannot save in " + folder.string() + ": Not a directory") << results[0];
    EXPECT_EQ(read_all(folder), "not a folder");
  });
}

// A hotkey-sheet download into a stalled folder froze the window, as did
// granting a folder on it; the file was saved nowhere, with nothing said.
TEST(Downloads, AStalledFolderLeavesTheWindowDrawingAndItsFailureReachesThePage) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path share = fs::canonical(dir.path()) / "share";
  test::StalledMount mount(share);
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  DownloadFolder downloads(share / "Downloads");
  TestWindow::run({}, [&](TestWindow& w) {
    const Json held = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      window.__ended = {};
      ipc.listen('download_result', (r) => { window.__ended.download = r; });
      ipc.invoke('allow_directory_in_fs_scope', { directoryPath: )JS" +
                             json::dump(Json((share / "Models").string())) + R"JS( })
        .then((ok) => { window.__ended.grant = { ok }; }, (err) => { window.__ended.grant = { err }; });
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['sheet']));
      a.download = 'sheet_hotkeys.pdf';
      document.body.appendChild(a);
      a.click();
      // The window draws and answers while both wait on the share.
      let frames = 0;
      const counting = (now) => { frames += 1; if (performance.now() - start < 1000) requestAnimationFrame(counting); };
      const start = performance.now();
      requestAnimationFrame(counting);
      const answers = [];
      while (performance.now() - start < 1000) answers.push(await ipc.invoke('get_platform'));
      await new Promise((r) => setTimeout(r, 100));
      return { frames, answered: answers.length, every: answers.every((a) => a === 'linux'),
               ended: Object.keys(window.__ended) };
    )JS");
    ASSERT_TRUE(held.contains("frames")) << held;
    std::cout << "[ frames ] " << held["frames"] << " frames and " << held["answered"]
              << " calls answered in 1 s while the share stalled\n";
    // A frozen main loop draws nothing and answers nothing.
    EXPECT_GE(held["frames"].get<int>(), 2);
    EXPECT_GE(held["answered"].get<int>(), 2);
    EXPECT_EQ(held["every"], true);
    EXPECT_EQ(held["ended"], Json::array()) << "answered before the share could have answered";

    // The share's server goes: the download fails with its reason, told to
    // the page; the grant, which needs nothing of the share but its name,
    // holds.
    mount.abort();
    const Json ended = w.eval(R"JS(
      while (!window.__ended.download || !window.__ended.grant) await new Promise((r) => setTimeout(r, 20));
      const { url, ...download } = window.__ended.download;
      return { download, grant: window.__ended.grant };
    )JS",
                              60000);
    EXPECT_EQ(ended["download"], (Json{{"ok", false},
                                       {"error", "cannot save in " + (share / "Downloads").string() +
                                                     ": Transport endpoint is not connected"}}));
    EXPECT_EQ(ended["grant"], (Json{{"ok", nullptr}}));
  });
}

}  // namespace
}  // namespace lumisk::framework
