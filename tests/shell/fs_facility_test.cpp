// The fs facility in a real window: reads off the main thread, anything but
// regular files and folders refused without waiting, lines bounded like
// whole files, and the readers of a page gone with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <vector>

#include "runtime/fs_scope.h"
#include "shell/fuse_mounts.h"
#include "shell/window.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;
using test::FailingMount;
using test::StalledMount;

// Binary mode and the string's own length put the bytes on disk as given, NULs included. The
// stream closes on return, so the file is complete before a page reads it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A FIFO with no writer once held its open (on the main thread for lines),
// and the window with it.
TEST(FsFacility, AFifoInAGrantedFolderIsRefusedAtOnceAndTheWindowKeepsAnswering) {
  // GTEST_SKIP returns from the test body, so nothing below runs and no folder is made on a
  // machine without a display.
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  // Symlinks are resolved up front, so the folder granted, the path the page sends and the path in
  // the expected messages share one spelling.
  const fs::path folder = fs::canonical(dir.path());
  const std::string fifo = (folder / "pipe").string();
  // Mode 0600 lets the owner open the pipe, so a refusal below comes from the kind of file and not
  // from its permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An ASSERT inside this callback returns from the callback only, not from the test body.
  // Anything added after run() would still execute when one fails.
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    // The five calls start without an await, so the loop of twenty runs while they may still be
    // open. settle turns a rejection into a value; without it, Promise.all would reject at the
    // first refusal and lose the other four results. json::dump makes the path a quoted literal
    // the script can hold.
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
    // Promise.all keeps the order of the command list, whichever call ends first. The three
    // readers refuse the pipe themselves, exists only looks it up and so says true, and read_dir
    // passes on the system's own error.
    EXPECT_EQ(result["refused"],
              (Json::array({Json{{"err", not_regular}}, Json{{"err", not_regular}}, Json{{"err", not_regular}},
                            Json{{"ok", true}},
                            Json{{"err", "failed to read directory " + fifo + ": Not a directory (os error 20)"}}})));
    for (const auto& answer : result["answers"]) EXPECT_EQ(answer, (Json{{"ok", "linux"}}));
    // Loose: a frozen window would not answer at all, as no writer appears.
    EXPECT_LT(result["slowest"].get<double>(), 10000.0);
  });
}

TEST(FsFacility, ReadsEveryByteOfAFileIntoAByteArray) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  std::string all;
  // From 128 up the cast may give a negative char, but the byte written is the same. The page must
  // report it as 128 to 255, never as a negative number.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // 512 bytes, each value twice, so every value also turns up at a second offset: 512 is 3 * 170 +
  // 2, which shifts the second run against groups of three.
  write_file(folder / "all.bin", all + all);
  write_file(folder / "empty.bin", "");
  write_file(folder / "one.bin", "\xff");
  // The explicit length matters: built from the literal alone, the string would end at the NUL and
  // hold just "a".
  write_file(folder / "three.bin", std::string("a\0c", 3));
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    // A Uint8Array does not turn into a JSON array by itself, so its values are copied into a
    // plain one, and the constructor's name shows which type the page received. A rejected call is
    // not caught here, which is why the error cases below go through w.invoke instead.
    auto bytes_of = [&](const fs::path& path) {
      return w.eval(R"JS(
        const bytes = await window.__LUMISK_IPC__.invoke('plugin:fs|read_file', { path: )JS" +
                    json::dump(Json(path.string())) + R"JS( });
        return { kind: bytes.constructor.name, values: Array.from(bytes) };
      )JS");
    };
    Json expected = Json::array();
    for (int round = 0; round < 2; ++round) {
      for (int b = 0; b < 256; ++b) expected.push_back(b);
    }
    EXPECT_EQ(bytes_of(folder / "all.bin"), (Json{{"kind", "Uint8Array"}, {"values", expected}}));
    // Every length modulo three (512 bytes leave two).
    EXPECT_EQ(bytes_of(folder / "empty.bin"), (Json{{"kind", "Uint8Array"}, {"values", Json::array()}}));
    EXPECT_EQ(bytes_of(folder / "one.bin"), (Json{{"kind", "Uint8Array"}, {"values", {255}}}));
    EXPECT_EQ(bytes_of(folder / "three.bin"), (Json{{"kind", "Uint8Array"}, {"values", {97, 0, 99}}}));
    const std::string missing = (folder / "missing.bin").string();
    EXPECT_EQ(w.invoke("plugin:fs|read_file", Json{{"path", missing}}),
              (Json{{"err", "failed to read " + missing + ": No such file or directory (os error 2)"}}));
    // Outside the granted folder the answer is the scope's refusal, without the "failed to read"
    // prefix and the system's reason that the absent file above gets.
    EXPECT_EQ(w.invoke("plugin:fs|read_file", Json{{"path", "/etc/passwd"}}),
              (Json{{"err", "forbidden path: /etc/passwd"}}));
  });
}

// A text file reaches the page as it is, control bytes, NULs and a BOM
// included, bytes that are not UTF-8 as U+FFFD, and a text that starts like
// an answer of another form is still text; a large one the same, whatever
// falls on the boundaries of its parts.
TEST(FsFacility, ReadsATextFileAsItIs) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  // name is both the file's name in the folder and the label of a failure; contents are the bytes
  // on disk; text is the UTF-8 the page must end up with. The two differ only where the bytes are
  // not valid UTF-8.
  struct Row {
    const char* name;
    std::string contents;
    std::string text;
  };
  std::string control;
  // Bytes 0 to 31, with the NUL first, so that substr(1) further down removes exactly the NUL.
  for (int b = 0; b < 32; ++b) control += static_cast<char>(b);
  // Larger than a part (192 KiB of bytes) of a large text's way to the page,
  // with a character across each boundary between parts. A part with a NUL
  // goes as bytes, one without as text.
  constexpr std::size_t kPart = std::size_t{3} << 16;
  // Puts a multi-byte character on the last byte of each of the first two parts. kPart is 196608,
  // so the first character starts at 196607 and is split by a cut at 196608. Stepping back to
  // 196607, the next part would end at 393215, and the second character starts at 2 * 196607 =
  // 393214, again its last byte.
  const auto large = [&](const std::string& fill, const std::string& across) {
    Row row{"", "\xef\xbb\xbf", "\xef\xbb\xbf"};
    for (std::size_t part = 1; part <= 2; ++part) {
      // Where a cut falls once the one before stepped back over a character.
      const std::size_t at = part * (kPart - 1);
      while (row.contents.size() + fill.size() < at) row.contents += fill;
      // Only ever lengthens the string: the loop stops while the size is still below the mark, by
      // no more than one fill, and 'x' makes up the rest. The character then starts at exactly the
      // offset wanted.
      row.contents.resize(at, 'x');
      row.contents += across;
    }
    // Copied before the invalid tail is added, so contents and text are the same up to that point,
    // the leading BOM included.
    row.text = row.contents;
    // Four bad bytes give three replacements: FF is one, C3 followed by "(" is one, and the
    // cut-off pair E2 9C at the end of the file counts as a single one. The "(" itself must
    // survive.
    row.contents += "a\xff\xc3(b\xe2\x9c";
    row.text += "a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd";
    return row;
  };
  // The fill repeats every 40 bytes and starts with a NUL, so the first two parts are full of
  // them. The short rest after the second boundary has none.
  const Row with_nuls = large(control + "text \xc3\xa9 ", "\xe2\x9c\x93");
  // The same fill without its first byte, the NUL, and a character of four bytes instead of three
  // across the boundaries.
  const Row without_nuls = large(control.substr(1) + "text \xc3\xa9 ", "\xf0\x9f\x98\x80");
  const std::vector<Row> rows{
      {"empty", "", ""},
      {"control", control + "\x7f", control + "\x7f"},
      {"characters", "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"not utf-8", "a\xff\xc3(b\xe2\x9c", "a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd"},
      {"like bytes", "bAAA", "bAAA"},
      {"like json", R"({"ok":1})", R"({"ok":1})"},
      {"large, parts of bytes", with_nuls.contents, with_nuls.text},
      {"large, parts of text", without_nuls.contents, without_nuls.text},
  };
  for (const auto& row : rows) write_file(folder / row.name, row.contents);
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    // One window serves all rows, so the small texts and the large ones pass through the same page
    // one after another.
    for (const auto& row : rows) {
      EXPECT_EQ(w.invoke("plugin:fs|read_text_file", Json{{"path", (folder / row.name).string()}}),
                (Json{{"ok", row.text}}))
          << row.name;
    }
    const std::string missing = (folder / "missing.txt").string();
    EXPECT_EQ(w.invoke("plugin:fs|read_text_file", Json{{"path", missing}}),
              (Json{{"err", "failed to read " + missing + ": No such file or directory (os error 2)"}}));
  });
}

TEST(FsFacility, AStalledMountHoldsOnlyItsOwnCallsNotTheWindow) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  // Declared after the TempDir and so destroyed before it: the mount is detached before the folder
  // it sits in goes.
  StalledMount mount(folder / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    // This only joins strings. A look-up below the share on this thread would wait for drop(),
    // which the same thread calls further down, so the test must not touch the path itself.
    const std::string stalled = (folder / "share" / "model.json").string();
    // A picture beside the share shows while the share stalls.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The size is passed because the data holds zero bytes. The file goes beside the mount, not
    // below it, where this write would hang.
    write_file(folder / "picture.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    // The results are kept on window, so that the next eval can read what settles after this one
    // has returned. note() is not awaited for the six calls below the share; awaiting one would
    // hold the script. Each path segment is encoded by itself to keep the slashes.
    const Json held = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const path = )JS" + json::dump(Json(stalled)) +
                             R"JS(;
      window.__stalled = {};
      const note = (name) => (p) => p.then((ok) => { window.__stalled[name] = { ok }; },
                                           (err) => { window.__stalled[name] = { err: String(err) }; });
      for (const command of ['read_text_file', 'read_file', 'exists', 'read_dir', 'read_text_file_lines']) {
        note(command)(ipc.invoke('plugin:fs|' + command, { path }));
      }
      // As the page shows a model's picture.
      const image = new Image();
      note('asset')(new Promise((resolve, reject) => {
        image.onload = () => resolve('loaded');
        image.onerror = () => reject('no image');
      }));
      image.src = 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
      // Every other call is answered while those wait.
      const answers = [];
      for (let i = 0; i < 20; i++) answers.push(await ipc.invoke('get_platform'));
      const picture = await new Promise((resolve) => {
        const beside = new Image();
        beside.onload = () => resolve('loaded');
        beside.onerror = () => resolve('no image');
        beside.src = 'asset://localhost' + )JS" +
                             json::dump(Json((folder / "picture.png").string())) + R"JS(;
      });
      return { answers, picture, settled: Object.keys(window.__stalled) };
    )JS");
    ASSERT_TRUE(held.contains("answers")) << held;
    EXPECT_EQ(held["answers"], Json(std::vector<std::string>(20, "linux")));
    EXPECT_EQ(held["picture"], "loaded");
    // The keys are read after the twenty answers and the picture, so an empty list proves the six
    // calls were still waiting meanwhile. On a mount that answered at once, the checks above would
    // prove nothing.
    EXPECT_EQ(held["settled"], Json::array()) << "a call below the stalled mount was answered before it could be";

    // Once the share is gone, each waiting call is answered instead of
    // hanging on.
    mount.drop();
    // Polls every 50 ms, up to 600 times, so for about 30 seconds, and stops as soon as all six
    // have settled: the five commands and the picture.
    const Json settled = w.eval(R"JS(
      for (let i = 0; i < 600 && Object.keys(window.__stalled).length < 6; i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return window.__stalled;
    )JS");
    ASSERT_EQ(settled.size(), 6u) << settled;
    // Only the presence of an error is checked, not its text: a look-up may meet the closed
    // connection or, after the detach, the bare folder.
    for (const char* command : {"read_text_file", "read_file", "read_dir", "read_text_file_lines"}) {
      EXPECT_TRUE(settled[command].contains("err")) << command << ": " << settled[command];
    }
    // Whether the look-up failed (refused) or found nothing, nothing is there.
    EXPECT_NE(settled["exists"], (Json{{"ok", true}}));
    EXPECT_EQ(settled["asset"], (Json{{"err", "no image"}}));
  });
}

// A share that fails its reads: every read is an answer with the system's
// reason, the picture fails to show, and the process lives on.
TEST(FsFacility, AReadErrorIsAnAnswerForReadsAndPicturesAlike) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  // The constructor forks the child that serves the mount, and mounted() is true only once that
  // worked. Declared after the TempDir, it is unmounted and its child reaped before the folder
  // goes.
  FailingMount mount(folder / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    const std::string broken = (folder / "share" / "broken.png").string();
    const std::string endless = (folder / "share" / "endless.png").string();
    // A success is reported as a length, so an unexpected one does not print the whole file. The
    // properties are awaited in the order written, so get_platform is asked only after the
    // pictures and reads have ended, and its answer shows the process outlived them.
    const Json result = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const settle = (p) => p.then((ok) => ({ ok: ok.length }), (err) => ({ err }));
      const picture = (path) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('no image');
        image.src = 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
      });
      const [broken, endless] = )JS" +
                                   json::dump(Json::array({broken, endless})) +
                                   R"JS(;
      return {
        pictures: await Promise.all([picture(broken), picture(endless)]),
        reads: await Promise.all([broken, endless].map((path) => settle(ipc.invoke('plugin:fs|read_file', { path })))),
        text: await settle(ipc.invoke('plugin:fs|read_text_file', { path: broken })),
        platform: await ipc.invoke('get_platform'),
      };
    )JS",
                               120000);
    ASSERT_TRUE(result.contains("reads")) << result;
    EXPECT_EQ(result["pictures"], Json::array({"no image", "no image"}));
    const std::string eio = "failed to read " + broken + ": Input/output error (os error 5)";
    // broken.png claims 4096 bytes and fails when read. endless.png claims a size of 0 while every
    // read returns data, so "too large" can only come from counting the bytes that arrive, not
    // from the reported size.
    EXPECT_EQ(result["reads"], Json::array({Json{{"err", eio}},
                                            Json{{"err", "failed to read " + endless + ": the file is too large"}}}));
    EXPECT_EQ(result["text"], (Json{{"err", eio}}));
    EXPECT_EQ(result["platform"], "linux");
  });
}

// 70 calls held by a dead share (the icons of 70 models) once took every
// thread that every blocking call shares.
TEST(FsFacility, SeventyCallsHeldByAStalledMountLeaveTheRestAnswering) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  StalledMount mount(folder / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  write_file(folder / "settings.json", "{\"ok\":true}");
  // An opener that starts and ends at once, and a session bus that is not
  // there: the answers are what counts, not what they say.
  fs::create_directories(folder / "bin");
  write_file(folder / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  // A file written through a stream is not executable; without this the opener could not be
  // started.
  fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
  // The folder comes first in PATH, so this opener is found before an installed one and no browser
  // starts.
  test::ScopedEnv path("PATH", (folder / "bin").string() + ":" + std::getenv("PATH"));
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  TestWindow::run(
      TestWindow::facilities(make_fs_facility(), make_secrets_facility("com.desk-app.lumisk.test")),
      [&](TestWindow& w) {
        ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
        // Odd numbers read and even ones ask exists, 35 of each, and done counts a call however it
        // ends. The pause of 200 ms gives them time to take their threads. The timed calls then
        // run one after another, so a single one left without a thread would keep the script from
        // returning.
        const Json result = w.eval(R"JS(
      const ipc = window.__LUMISK_IPC__;
      const [folder, share] = )JS" + json::dump(Json::array({folder.string(), (folder / "share").string()})) +
                                       R"JS(;
      window.__held = 0;
      for (let i = 0; i < 70; i++) {
        const path = `${share}/model-${i}/icon.png`;
        const done = () => { window.__held += 1; };
        (i % 2 ? ipc.invoke('plugin:fs|read_file', { path }) : ipc.invoke('plugin:fs|exists', { path })).then(done, done);
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
      const timed = async (call) => {
        const start = performance.now();
        const answer = await call().then((ok) => ({ ok }), (err) => ({ err }));
        return { answer, ms: performance.now() - start };
      };
      const picture = () => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('no image');
        image.src = 'asset://localhost' + folder + '/settings.json';
      });
      const answers = {
        read: await timed(() => ipc.invoke('plugin:fs|read_text_file', { path: folder + '/settings.json' })),
        exists: await timed(() => ipc.invoke('plugin:fs|exists', { path: folder + '/settings.json' })),
        secret: await timed(() => ipc.invoke('plugin:secrets|get', { name: 'vts_token' })),
        open_url: await timed(() => ipc.invoke('open_url', { url: 'https://example.invalid/' })),
        asset: await timed(picture),
      };
      return { answers, held: window.__held };
    )JS",
                                   60000);
        ASSERT_TRUE(result.contains("answers")) << result;
        const Json& a = result["answers"];
        // The file's text comes back as a string, although it looks like JSON with an "ok" of its
        // own.
        EXPECT_EQ(a["read"]["answer"], (Json{{"ok", "{\"ok\":true}"}}));
        EXPECT_EQ(a["exists"]["answer"], (Json{{"ok", true}}));
        // Either outcome will do, since the session bus address points at a socket that does not
        // exist.
        EXPECT_TRUE(a["secret"]["answer"].contains("ok") || a["secret"]["answer"].contains("err"));
        EXPECT_EQ(a["open_url"]["answer"], (Json{{"ok", nullptr}}));
        // Any answer shows the request found a thread; the file is no picture.
        EXPECT_EQ(a["asset"]["answer"], (Json{{"ok", "no image"}}));
        EXPECT_EQ(result["held"], 0) << "a call below the stalled mount was answered before it could be";
        // The times, for the record; a loaded machine may make them long, a
        // drained pool would have made them never.
        for (const char* call : {"read", "exists", "secret", "open_url", "asset"}) {
          std::cout << "[ times ] " << call << ": " << a[call]["ms"].get<double>() << " ms\n";
        }

        // The share's server goes: the calls it held fail with the system's
        // reason, and so does any new one below it.
        mount.abort();
        const std::string model = (folder / "share" / "model.json").string();
        // Waits up to about 30 seconds for all 70 to settle before it makes the new call.
        const Json after = w.eval(R"JS(
      for (let i = 0; i < 600 && window.__held < 70; i++) await new Promise((r) => setTimeout(r, 50));
      const again = await window.__LUMISK_IPC__.invoke('plugin:fs|read_text_file', { path: )JS" +
                                      json::dump(Json(model)) + R"JS( }).then((ok) => ({ ok }), (err) => ({ err }));
      return { held: window.__held, again };
    )JS",
                                  60000);
        EXPECT_EQ(after["held"], 70);
        EXPECT_EQ(after["again"],
                  (Json{{"err", "failed to read " + model + ": Transport endpoint is not connected (os error 107)"}}));
      });
}

TEST(FsFacility, ReadsLinesBoundedLikeWholeFilesAndDropsThemWithThePage) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  // Covers a CRLF ending, a plain one, an empty line and a last line without an ending.
  write_file(folder / "lines.txt", "one\r\ntwo\n\nlast");
  // The second line is 67108865 bytes, one more than 64 MiB, between two short lines.
  write_file(folder / "long.txt", "short\n" + std::string((64u << 20) + 1, 'a') + "\nafter\n");
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    // Reads until the null that marks the end, then asks once more, which must fail because a
    // finished reader is dropped. An error on the way jumps to the outer catch, so the lines read
    // before it stay in the list.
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
    // The line endings are stripped, the CR too, and the empty line is kept as "", distinct from
    // the null at the end.
    EXPECT_EQ(lines_of(folder / "lines.txt"),
              (Json::array({"one", "two", "", "last", nullptr, Json{{"err", "resource id is invalid"}}})));
    // The line before the long one is still delivered. The error then ends the reading, so "after"
    // is not expected.
    EXPECT_EQ(lines_of(folder / "long.txt"),
              (Json::array({"short", Json{{"err", "failed to read " + (folder / "long.txt").string() +
                                                      ": the line is too large"}}})));

    // A reader the page left open is gone with the page.
    const Json rid = w.invoke("plugin:fs|read_text_file_lines", Json{{"path", (folder / "lines.txt").string()}});
    // This reader is never read to its end, since reaching the null would drop it without any
    // reload and the check below would prove nothing.
    ASSERT_TRUE(rid.contains("ok")) << rid;
    w.reload();
    EXPECT_EQ(w.invoke("plugin:fs|read_text_file_lines_next", Json{{"rid", rid["ok"]}}),
              (Json{{"err", "resource id is invalid"}}));

    // So is one of a page whose web process ended.
    const Json again = w.invoke("plugin:fs|read_text_file_lines", Json{{"path", (folder / "lines.txt").string()}});
    ASSERT_TRUE(again.contains("ok")) << again;
    // The web process ends without the page being left in the usual way, so the readers must be
    // dropped from the application's side. The reload brings up a page that can ask for the old
    // id.
    webkit_web_view_terminate_web_process(w.application().view());
    w.reload();
    EXPECT_EQ(w.invoke("plugin:fs|read_text_file_lines_next", Json{{"rid", again["ok"]}}),
              (Json{{"err", "resource id is invalid"}}));
  });
}

}  // namespace
}  // namespace lumisk::framework
