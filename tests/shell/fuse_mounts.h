// FUSE file systems of a share that has gone wrong, mounted by a test (as
// root; `mounted()` is false where this machine allows no FUSE mount).
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumisk::test {

namespace fs = std::filesystem;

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

// A FUSE file system of a failing share, served by a child process of the
// test (so that a test that dies leaves no request unanswered: the child goes
// with it, which ends the connection): "broken.png" fails every read with
// EIO; "endless.png" says it is empty and never ends; nothing else is there.
class FailingMount {
 public:
  explicit FailingMount(const fs::path& where) : m_where(where) {
    fs::create_directories(where);
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      m_why = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("failing", where.c_str(), "fuse.failing", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      m_why = std::string("mount: ") + std::strerror(errno);
      ::close(fuse);
      return;
    }
    // The child allocates nothing: its buffers are made before the fork.
    std::vector<char> buffer(1u << 20);
    std::vector<char> data(1u << 20, 'x');
    const pid_t parent = ::getpid();
    m_child = ::fork();
    if (m_child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      serve(fuse, buffer, data);
      ::_exit(0);
    }
    ::close(fuse);
    if (m_child < 0) {
      m_why = std::string("fork: ") + std::strerror(errno);
      ::umount2(where.c_str(), MNT_DETACH);
    }
  }
  ~FailingMount() {
    if (m_child <= 0) return;
    ::umount2(m_where.c_str(), MNT_DETACH);
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
  }
  FailingMount(const FailingMount&) = delete;
  FailingMount& operator=(const FailingMount&) = delete;

  bool mounted() const { return m_child > 0; }
  const std::string& why() const { return m_why; }

 private:
  static constexpr std::uint64_t kBroken = 2;
  static constexpr std::uint64_t kEndless = 3;

  static void reply(int fuse, std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
    fuse_out_header header{static_cast<std::uint32_t>(sizeof(fuse_out_header) + size), -error, unique};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), size}};
    (void)::writev(fuse, parts, body != nullptr ? 2 : 1);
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

  static void serve(int fuse, std::vector<char>& buffer, const std::vector<char>& data) {
    for (;;) {
      const ssize_t got = ::read(fuse, buffer.data(), buffer.size());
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
          reply(fuse, in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          std::uint64_t node = 0;
          if (in.nodeid == FUSE_ROOT_ID && std::strcmp(arg, "broken.png") == 0) node = kBroken;
          if (in.nodeid == FUSE_ROOT_ID && std::strcmp(arg, "endless.png") == 0) node = kEndless;
          if (node == 0) {
            reply(fuse, in.unique, ENOENT);
            break;
          }
          fuse_entry_out out{};
          out.nodeid = node;
          out.attr = attr_of(node);
          reply(fuse, in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = attr_of(in.nodeid);
          reply(fuse, in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN: {
          // Past the page cache: the reads reach this server as they are made.
          fuse_open_out out{};
          out.open_flags = FOPEN_DIRECT_IO;
          reply(fuse, in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_READ: {
          if (in.nodeid == kBroken) {
            reply(fuse, in.unique, EIO);
            break;
          }
          fuse_read_in read{};
          std::memcpy(&read, arg, sizeof read);
          reply(fuse, in.unique, 0, data.data(), std::min<std::size_t>(read.size, data.size()));
          break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
          reply(fuse, in.unique, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // answered by no reply
        default:
          reply(fuse, in.unique, ENOSYS);
      }
    }
  }

  fs::path m_where;
  pid_t m_child = -1;
  std::string m_why;
};

}  // namespace lumisk::test
