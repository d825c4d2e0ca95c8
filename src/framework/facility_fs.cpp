// Reads of files and folders for the page, limited to the file-system scope
// (the granted folders and the files picked in the native dialogs).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/fs_scope.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// Files the page reads are model descriptions and settings; a bigger file is
// refused instead of being pulled through the call channel.
constexpr std::uintmax_t kMaxReadBytes = 64ull << 20;
constexpr std::size_t kMaxOpenLineReaders = 64;

using Outcome = std::expected<Json, std::string>;

std::string os_error(const std::string& action, const std::string& path, int error) {
  return fmt::format("failed to {} {}: {} (os error {})", action, path, std::strerror(error), error);
}

std::expected<std::string, std::string> read_bytes(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(os_error("read", path, EISDIR));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(os_error("read", path, ec.value()));
  if (size > kMaxReadBytes) return std::unexpected(fmt::format("failed to read {}: the file is too large", path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error("open", path, errno != 0 ? errno : ENOENT));
  std::string out(std::istreambuf_iterator<char>(in), {});
  return out;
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
        facility_command("read_text_file_lines",
                         [this](FacilityCall& call, std::string path) {
                           auto resolved = resolve(path);
                           if (!resolved) return call.fail(std::move(resolved.error()));
                           open_lines(call, *resolved);
                         },
                         {"path"}),
        facility_command("read_text_file_lines_next", [this](std::uint64_t rid) { return next_line(rid); }, {"rid"}),
    };
  }

 private:
  // The scope resolves ".." and links before it decides; the file checked is
  // the file read, so callers work on the resolved form.
  std::expected<std::string, std::string> resolve(const std::string& path) const {
    const auto resolved = fs::path(path).is_absolute() ? m_application->app().fs_scope().resolve(path) : std::nullopt;
    if (!resolved) return std::unexpected(fmt::format("forbidden path: {}", path));
    return resolved->string();
  }

  FacilityRow read_row(std::string_view command, ReadKind kind) {
    return facility_command(command,
                            [this, kind](FacilityCall& call, std::string path) {
                              auto resolved = resolve(path);
                              if (!resolved) return call.fail(std::move(resolved.error()));
                              m_application->app().runtime().blocking_pool().post(
                                  [kind, path = std::move(*resolved), reply = call.take_reply()] {
                                    answer_from(reply, [&] { return perform(kind, path); });
                                  });
                            },
                            {"path"});
  }

  static Outcome perform(ReadKind kind, const std::string& path) {
    switch (kind) {
      case ReadKind::Exists: {
        std::error_code ec;
        return Json(fs::exists(path, ec));
      }
      case ReadKind::Directory:
        return read_dir(path);
      case ReadKind::Bytes:
      case ReadKind::Text:
        break;
    }
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (kind == ReadKind::Text) return Json(std::move(*bytes));  // invalid UTF-8 is replaced when written out
    Json list = Json::array();
    for (unsigned char b : *bytes) list.push_back(b);
    return list;
  }

  void open_lines(FacilityCall& call, const std::string& path) {
    auto stream = std::make_shared<std::ifstream>(path);
    if (!*stream) {
      call.fail(os_error("open", path, errno != 0 ? errno : ENOENT));
      return;
    }
    std::lock_guard lock(m_mutex);
    if (m_readers.size() >= kMaxOpenLineReaders) m_readers.erase(m_readers.begin());
    const auto id = m_next_reader++;
    m_readers.emplace(id, std::move(stream));
    call.ok(id);
  }

  // One line per call; null at the end, which also closes the reader.
  CommandResult next_line(std::uint64_t rid) {
    std::lock_guard lock(m_mutex);
    auto it = m_readers.find(rid);
    if (it == m_readers.end()) return command_error("resource id is invalid");
    std::string line;
    if (std::getline(*it->second, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Json(line);
    }
    m_readers.erase(it);
    return Json(nullptr);
  }

  std::mutex m_mutex;
  std::map<std::uint64_t, std::shared_ptr<std::ifstream>> m_readers;
  std::uint64_t m_next_reader = 1;
};

}  // namespace

std::unique_ptr<Facility> make_fs_facility() { return std::make_unique<FsFacility>(); }

}  // namespace lumisk::framework
