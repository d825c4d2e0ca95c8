// Reads of files and folders for the page, limited to the file-system scope
// (the granted folders and the files picked in the native dialogs).
//
// Every read, its path's resolution and scope check included, runs on the
// blocking pool and answers from there: the main thread never waits for a disk, and a FIFO or a device in a granted
// folder is refused without being waited on (only regular files and folders are read). A whole file and one line of a
// line reader are bounded alike.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "framework/application.h"
#include "framework/facilities.h"
#include "json/utf8.h"
#include "platform/regular_file.h"
#include "runtime/fs_scope.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// Files the page reads are model descriptions and settings; a bigger file, or
// a longer line, is refused instead of being pulled through the call channel.
constexpr std::size_t kMaxReadBytes = 64ull << 20;
constexpr std::size_t kMaxOpenLineReaders = 64;
constexpr std::size_t kReadChunk = 64u << 10;

using Outcome = std::expected<Json, std::string>;

std::string os_error(const std::string& action, const std::string& path, int error) {
  return fmt::format("failed to {} {}: {} (os error {})", action, path, std::strerror(error), error);
}

// Opens a regular file for reading without ever waiting (see
// platform/regular_file.h), with this facility's error texts.
// `action` names the step in the error of a path that cannot be looked up.
std::expected<UniqueFd, std::string> open_regular(const std::string& path, const char* action) {
  auto fd = open_regular_file(path);
  if (fd) return std::move(*fd);
  const OpenRegularError& why = fd.error();
  switch (why.step) {
    case OpenRegularError::Step::Lookup:
      return std::unexpected(os_error(action, path, why.error));
    case OpenRegularError::Step::Open:
      return std::unexpected(os_error("open", path, why.error));
    case OpenRegularError::Step::NotRegular:
      return std::unexpected(fmt::format("failed to read {}: not a regular file", path));
    case OpenRegularError::Step::Inspect:
    case OpenRegularError::Step::Directory:
      break;
  }
  return std::unexpected(os_error("read", path, why.error));
}

// Up to `max` bytes appended to `out`; 0 at the end of the file.
std::expected<std::size_t, std::string> read_some(const UniqueFd& fd, const std::string& path, std::string& out,
                                                  std::size_t max) {
  const std::size_t before = out.size();
  out.resize(before + max);
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), out.data() + before, max);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  out.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) return std::unexpected(os_error("read", path, error));
  return static_cast<std::size_t>(got);
}

std::expected<std::string, std::string> read_bytes(const std::string& path) {
  auto fd = open_regular(path, "read");
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string out;
  // Sized once from the file, so a large one is not copied as it grows.
  bool sized = false;
  if (struct stat st{}; ::fstat(fd->get(), &st) == 0 && st.st_size > 0) {
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), kMaxReadBytes) + 1);
    sized = true;
  }
  for (;;) {
    // One byte beyond the limit tells a file that is too large.
    const std::size_t room = kMaxReadBytes + 1 - out.size();
    std::size_t want = std::min(room, kReadChunk);
    // Within what the file's size reserved: a read past it, even the one
    // that finds the end, would grow the buffer and copy all read so far.
    // A file of no stated size reads in whole chunks.
    if (const std::size_t spare = out.capacity() - out.size(); sized && spare > 0) want = std::min(want, spare);
    auto got = read_some(*fd, path, out, want);
    if (!got) return std::unexpected(std::move(got.error()));
    if (out.size() > kMaxReadBytes)
      return std::unexpected(fmt::format("failed to read {}: the file is too large", path));
    if (*got == 0) return out;
  }
}

Outcome read_dir(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(os_error("read directory", path, ec.value()));
  Json entries = Json::array();
  for (const auto& entry : it) {
    Json item = Json::object();
    item["name"] = entry.path().filename().string();
    std::error_code type_ec;
    const auto link = entry.symlink_status(type_ec);
    item["isDirectory"] = entry.is_directory(type_ec);
    item["isFile"] = entry.is_regular_file(type_ec);
    item["isSymlink"] = fs::is_symlink(link);
    entries.push_back(std::move(item));
  }
  return entries;
}

// The lines of one open file, one per call; used by one call at a time.
class LineReader {
 public:
  LineReader(UniqueFd fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
  const std::string& path() const { return m_path; }

  // The next line without its end ("\n" or "\r\n"); null at the end.
  Outcome next() {
    std::lock_guard lock(m_mutex);
    for (;;) {
      const auto end = m_buffer.find('\n', m_scanned);
      if (std::min(end, m_buffer.size()) > kMaxReadBytes) {
        return std::unexpected(fmt::format("failed to read {}: the line is too large", m_path));
      }
      if (end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        m_scanned = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Json(std::move(line));
      }
      m_scanned = m_buffer.size();
      if (m_ended) {
        if (m_buffer.empty()) return Json(nullptr);
        std::string line = std::exchange(m_buffer, {});
        m_scanned = 0;
        if (line.back() == '\r') line.pop_back();
        return Json(std::move(line));
      }
      auto got = read_some(m_fd, m_path, m_buffer, kReadChunk);
      if (!got) return std::unexpected(std::move(got.error()));
      m_ended = *got == 0;
    }
  }

 private:
  std::mutex m_mutex;
  UniqueFd m_fd;
  std::string m_path;
  std::string m_buffer;
  std::size_t m_scanned = 0;  // no line end before this offset of the buffer
  bool m_ended = false;
};

// The open line readers of the page. Shared with the pool's jobs, which may
// finish after the facility has gone.
class LineReaders {
 public:
  // Keeps `reader` unless the page that opened it has gone since `page`.
  std::optional<std::uint64_t> add(std::uint64_t page, std::shared_ptr<LineReader> reader) {
    std::lock_guard lock(m_mutex);
    if (page != m_page) return std::nullopt;
    if (m_readers.size() >= kMaxOpenLineReaders) m_readers.erase(m_readers.begin());
    const auto id = m_next_id++;
    m_readers.emplace(id, std::move(reader));
    return id;
  }
  std::shared_ptr<LineReader> find(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_readers.find(id);
    return it == m_readers.end() ? nullptr : it->second;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_readers.erase(id);
  }
  std::uint64_t page() {
    std::lock_guard lock(m_mutex);
    return m_page;
  }
  // A new page starts with no reader of the one before.
  void page_gone() {
    std::lock_guard lock(m_mutex);
    m_readers.clear();
    m_page += 1;
  }

 private:
  std::mutex m_mutex;
  std::map<std::uint64_t, std::shared_ptr<LineReader>> m_readers;
  std::uint64_t m_next_id = 1;  // never reused, even across pages
  std::uint64_t m_page = 0;
};

// A job whose outcome is a value or a text, as the answer of a call.
template <class Job>
auto answered(Job job) {
  return [job = std::move(job)]() mutable -> CommandAnswer {
    CommandResult result;
    try {
      result = job();
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    return to_answer(std::move(result));
  };
}

enum class ReadKind { Exists, Directory, Bytes, Text };

class FsFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "fs"; }

  // Only reads: the page never writes to the folders it was granted.
  std::vector<FacilityRow> rows() override {
    return {
        read_row("exists", ReadKind::Exists),
        read_row("read_dir", ReadKind::Directory),
        read_row("read_file", ReadKind::Bytes),
        read_row("read_text_file", ReadKind::Text),
        facility_command(
            "read_text_file_lines",
            [this](FacilityCall& call, std::string path) {
              on_path(path, "open", call.take_reply(),
                      answered([scope = &scope(), readers = m_readers, page = m_readers->page(), path]() -> Outcome {
                        auto resolved = resolve(*scope, path, "open");
                        if (!resolved) return std::unexpected(std::move(resolved.error()));
                        auto fd = open_regular(*resolved, "open");
                        if (!fd) return std::unexpected(std::move(fd.error()));
                        auto id = readers->add(page, std::make_shared<LineReader>(std::move(*fd), *resolved));
                        if (!id) return std::unexpected(std::string("the page that opened the file has gone"));
                        return Json(*id);
                      }));
            },
            {"path"}),
        facility_command("read_text_file_lines_next",
                         [this](FacilityCall& call, std::uint64_t rid) {
                           auto reader = m_readers->find(rid);
                           if (!reader) return call.fail("resource id is invalid");
                           const std::string path = reader->path();
                           on_path(path, "read", call.take_reply(),
                                   answered([readers = m_readers, reader = std::move(reader), rid]() -> Outcome {
                                     auto line = reader->next();
                                     // The end, or a failure, closes the reader.
                                     if (!line || line->is_null()) readers->remove(rid);
                                     return line;
                                   }));
                         },
                         {"rid"}),
    };
  }

  void on_page_gone() override { m_readers->page_gone(); }

 private:
  // The scope resolves ".." and links before it decides; the file checked is
  // the file read, so callers work on the resolved form. Resolving touches the
  // disk (a stalled mount can hold it for good): on the pool only.
  // The scope outlives the pool's jobs, the facility does not.
  static std::expected<std::string, std::string> resolve(const FsScope& scope, const std::string& path,
                                                         const char* action = "read") {
    const auto resolved = fs::path(path).is_absolute() ? scope.resolve_checked(path) : std::unexpected(0);
    if (resolved) return resolved->string();
    // A granted place that cannot be looked up (a dead share) fails with the system's own reason.
    if (resolved.error() != 0) return std::unexpected(os_error(action, path, resolved.error()));
    return std::unexpected(fmt::format("forbidden path: {}", path));
  }

  FsScope& scope() const { return m_application->app().fs_scope(); }

  // On the path pool, under the mount of `path`: a dead share holds a few
  // threads, never the blocking pool. A call it holds for too long is
  // answered "failed to read PATH: the file system did not answer within 30 s".
  template <class Job>
  void on_path(const std::string& path, const char* action, FacilityReply reply, Job job) {
    m_application->app().runtime().path_pool().post(
        path,
        [job = std::move(job), reply]() mutable -> PathPool::Delivery {
          CommandAnswer answer = job();
          return [reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); };
        },
        [reply, path, action](std::string why) {
          reply(CommandAnswer{false, Json(fmt::format("failed to {} {}: {}", action, path, why))});
        });
  }

  FacilityRow read_row(std::string_view command, ReadKind kind) {
    return facility_command(
        command,
        [this, kind](FacilityCall& call, std::string path) {
          const char* action = kind == ReadKind::Directory ? "read directory" : "read";
          if (kind == ReadKind::Bytes || kind == ReadKind::Text) {
            return on_path(path, action, call.take_reply(),
                           [scope = &scope(), path, kind] { return answer_contents(*scope, path, kind); });
          }
          on_path(path, action, call.take_reply(), answered([scope = &scope(), kind, path, action]() -> Outcome {
                    auto resolved = resolve(*scope, path, action);
                    if (!resolved) return std::unexpected(std::move(resolved.error()));
                    return perform(kind, *resolved);
                  }));
        },
        {"path"});
  }

  // A file's bytes go to the page as they are (a Uint8Array there): as a
  // value tree of numbers they took some fifty times the file's size. Its
  // text goes as it is too, not as JSON, whose escapes of control bytes took
  // six times its size.
  static CommandAnswer answer_contents(const FsScope& scope, const std::string& path, ReadKind kind) {
    CommandAnswer answer{true, nullptr};
    try {
      auto resolved = resolve(scope, path);
      if (!resolved) return CommandAnswer{false, Json(std::move(resolved.error()))};
      auto bytes = read_bytes(*resolved);
      if (!bytes) return CommandAnswer{false, Json(std::move(bytes.error()))};
      if (kind == ReadKind::Bytes) {
        answer.page_bytes = std::move(*bytes);
      } else {
        // Invalid UTF-8 reads as U+FFFD, as it did written as JSON.
        answer.page_text = json::is_valid_utf8(*bytes) ? std::move(*bytes) : json::to_valid_utf8(*bytes);
      }
    } catch (const std::exception& e) {
      return CommandAnswer{false, Json(e.what())};
    }
    return answer;
  }

  // Exists and Directory; the contents are answered by answer_contents.
  static Outcome perform(ReadKind kind, const std::string& path) {
    if (kind == ReadKind::Exists) {
      std::error_code ec;
      return Json(fs::exists(path, ec));
    }
    return read_dir(path);
  }

  std::shared_ptr<LineReaders> m_readers = std::make_shared<LineReaders>();
};

}  // namespace

std::unique_ptr<Facility> make_fs_facility() { return std::make_unique<FsFacility>(); }

std::expected<std::string, std::string> read_regular_file(const std::string& path) { return read_bytes(path); }

}  // namespace lumisk::framework
