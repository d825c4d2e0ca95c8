// The fs facility in a real window: reads off the main thread, anything but
// regular files and folders refused without waiting, lines bounded like
// whole files, and the readers of a page gone with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "runtime/fs_scope.h"
#include "shell/window.h"
#include "support/scoped_env.h"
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

TEST(FsFacility, ReadsEveryByteOfAFileIntoAByteArray) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  write_file(folder / "all.bin", all + all);
  write_file(folder / "empty.bin", "");
  write_file(folder / "one.bin", "\xff");
  write_file(folder / "three.bin", std::string("a\0c", 3));
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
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
    EXPECT_EQ(w.invoke("plugin:fs|read_file", Json{{"path", "/etc/passwd"}}),
              (Json{{"err", "forbidden path: /etc/passwd"}}));
  });
}

// A file system whose server never answers, as a FUSE mount of a dead
// network share: every look-up below it waits until the connection is
// dropped, which fails them.
class StalledMount {
 public:
  explicit StalledMount(const fs::path& where) : m_where(where) {
    fs::create_directories(where);
    m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fuse < 0) {
      m_why = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(m_fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("stalled", where.c_str(), "fuse.stalled", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      m_why = std::string("mount: ") + std::strerror(errno);
      ::close(std::exchange(m_fuse, -1));
    }
  }
  ~StalledMount() { drop(); }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  bool mounted() const { return m_fuse >= 0; }
  const std::string& why() const { return m_why; }
  // Ends the connection: the waiting look-ups fail at once.
  void drop() {
    abort();
    if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
    m_mounted = false;
  }
  // Ends the connection but leaves the mount, as a share whose server went
  // away: every call below it fails with "Transport endpoint is not connected".
  void abort() {
    if (m_fuse >= 0) ::close(std::exchange(m_fuse, -1));
  }

 private:
  fs::path m_where;
  int m_fuse = -1;
  bool m_mounted = true;
  std::string m_why;
};

// A FUSE file system of a failing share, served by a thread of the test:
// "broken.png" fails every read with EIO; "endless.png" says it is empty and
// never ends; nothing else is there.
class FailingMount {
 public:
  explicit FailingMount(const fs::path& where) : m_where(where) {
    fs::create_directories(where);
    m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fuse < 0) {
      m_why = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(m_fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("failing", where.c_str(), "fuse.failing", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      m_why = std::string("mount: ") + std::strerror(errno);
      ::close(std::exchange(m_fuse, -1));
      return;
    }
    if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
    m_server = std::thread([this] { serve(); });
  }
  ~FailingMount() {
    if (m_fuse < 0) return;
    ::umount2(m_where.c_str(), MNT_DETACH);
    if (m_stop[1] >= 0) (void)::write(m_stop[1], "x", 1);
    if (m_server.joinable()) m_server.join();
    ::close(m_fuse);
    for (int fd : m_stop) {
      if (fd >= 0) ::close(fd);
    }
  }
  FailingMount(const FailingMount&) = delete;
  FailingMount& operator=(const FailingMount&) = delete;

  bool mounted() const { return m_fuse >= 0; }
  const std::string& why() const { return m_why; }

 private:
  static constexpr std::uint64_t kBroken = 2;
  static constexpr std::uint64_t kEndless = 3;

  void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    fuse_out_header header{static_cast<std::uint32_t>(sizeof(fuse_out_header) + size), -error, unique};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), size}};
    (void)::writev(m_fuse, parts, body != nullptr ? 2 : 1);
  }

  static fuse_attr attr_of(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
      attr.mode = S_IFDIR | 0755;
    } else {
      attr.mode = S_IFREG | 0644;
      attr.size = node == kBroken ? 4096 : 0;
    }
    return attr;
  }

  void serve() {
    std::vector<char> buffer(1u << 20);
    std::string data;
    for (;;) {
      pollfd watched[2] = {{m_fuse, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
      if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      if ((watched[0].revents & POLLIN) == 0) continue;
      const ssize_t got = ::read(m_fuse, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
        return;
      }
      if (static_cast<std::size_t>(got) < sizeof(fuse_in_header)) continue;
      fuse_in_header in{};
      std::memcpy(&in, buffer.data(), sizeof in);
      const char* arg = buffer.data() + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init{};
          std::memcpy(&init, arg, std::min(sizeof init, static_cast<std::size_t>(got) - sizeof in));
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
          out.max_readahead = init.max_readahead;
          out.max_write = 4096;
          out.max_background = 16;
          out.congestion_threshold = 12;
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          const std::string name(arg);
          const std::uint64_t node = in.nodeid != FUSE_ROOT_ID ? 0
                                     : name == "broken.png"    ? kBroken
                                     : name == "endless.png"   ? kEndless
                                                               : 0;
          if (node == 0) {
            reply(in.unique, ENOENT);
            break;
          }
          fuse_entry_out out{};
          out.nodeid = node;
          out.attr = attr_of(node);
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = attr_of(in.nodeid);
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN: {
          // Past the page cache: the reads reach this server as they are made.
          fuse_open_out out{};
          out.open_flags = FOPEN_DIRECT_IO;
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_READ: {
          if (in.nodeid == kBroken) {
            reply(in.unique, EIO);
            break;
          }
          fuse_read_in read{};
          std::memcpy(&read, arg, sizeof read);
          data.assign(read.size, 'x');
          reply(in.unique, 0, data.data(), data.size());
          break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
          reply(in.unique, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // answered by no reply
        default:
          reply(in.unique, ENOSYS);
      }
    }
  }

  fs::path m_where;
  int m_fuse = -1;
  int m_stop[2] = {-1, -1};
  std::thread m_server;
  std::string m_why;
};

TEST(FsFacility, AStalledMountHoldsOnlyItsOwnCallsNotTheWindow) {
  if (!TestWindow::available()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  StalledMount mount(folder / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    const std::string stalled = (folder / "share" / "model.json").string();
    // A picture beside the share shows while the share stalls.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    write_file(folder / "picture.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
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
    EXPECT_EQ(held["settled"], Json::array()) << "a call below the stalled mount was answered before it could be";

    // Once the share is gone, each waiting call is answered instead of
    // hanging on.
    mount.drop();
    const Json settled = w.eval(R"JS(
      for (let i = 0; i < 600 && Object.keys(window.__stalled).length < 6; i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return window.__stalled;
    )JS");
    ASSERT_EQ(settled.size(), 6u) << settled;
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
  FailingMount mount(folder / "share");
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE mount here (" << mount.why() << ")";
  TestWindow::run(TestWindow::facilities(make_fs_facility()), [&](TestWindow& w) {
    ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
    const std::string broken = (folder / "share" / "broken.png").string();
    const std::string endless = (folder / "share" / "endless.png").string();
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
  fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
  test::ScopedEnv path("PATH", (folder / "bin").string() + ":" + std::getenv("PATH"));
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  TestWindow::run(
      TestWindow::facilities(make_fs_facility(), make_secrets_facility("com.desk-app.lumisk.test")),
      [&](TestWindow& w) {
        ASSERT_TRUE(w.app().fs_scope().allow_directory(folder.string()).has_value());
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
        EXPECT_EQ(a["read"]["answer"], (Json{{"ok", "{\"ok\":true}"}}));
        EXPECT_EQ(a["exists"]["answer"], (Json{{"ok", true}}));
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
