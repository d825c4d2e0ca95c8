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

class FsFacility : public Facility {
 public:
  std::string name() const override { return "fs"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

  bool handle(FacilityCall& call) override {
    const auto& c = call.command;
    if (c == "read_text_file_lines_next") {
      next_line(call);
      return true;
    }
    if (c != "exists" && c != "read_dir" && c != "read_file" && c != "read_text_file" && c != "read_text_file_lines") {
      return false;
    }
    auto path = string_arg(call, "path");
    if (!path) {
      call.fail(path.error());
      return true;
    }
    const AppHandle& app = m_application->app();
    // The scope resolves ".." and links before it decides.
    const auto resolved = fs::path(*path).is_absolute() ? app.fs_scope().resolve(*path) : std::nullopt;
    if (!resolved) {
      call.fail(fmt::format("forbidden path: {}", *path));
      return true;
    }
    // The file checked is the file read: work on the resolved form.
    if (c == "read_text_file_lines") {
      open_lines(call, resolved->string());
      return true;
    }
    const std::string command = c;
    auto reply = std::move(call.reply);
    app.runtime().blocking_pool().post([command, path = resolved->string(), reply = std::move(reply)] {
      Outcome outcome;
      if (command == "exists") {
        std::error_code ec;
        outcome = Json(fs::exists(path, ec));
      } else if (command == "read_dir") {
        outcome = read_dir(path);
      } else {
        auto bytes = read_bytes(path);
        if (!bytes) {
          outcome = std::unexpected(bytes.error());
        } else if (command == "read_text_file") {
          outcome = Json(std::move(*bytes));  // invalid UTF-8 is replaced when written out
        } else {
          Json list = Json::array();
          for (unsigned char b : *bytes) list.push_back(b);
          outcome = std::move(list);
        }
      }
      reply(outcome ? CommandAnswer{true, std::move(*outcome)} : CommandAnswer{false, Json(outcome.error())});
    });
    return true;
  }

 private:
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
  void next_line(FacilityCall& call) {
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned()) {
      call.fail("invalid args `rid` for command `read_text_file_lines_next`: expected a resource id");
      return;
    }
    std::lock_guard lock(m_mutex);
    auto it = m_readers.find(rid->get<std::uint64_t>());
    if (it == m_readers.end()) {
      call.fail("resource id is invalid");
      return;
    }
    std::string line;
    if (std::getline(*it->second, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      call.ok(line);
    } else {
      m_readers.erase(it);
      call.ok(nullptr);
    }
  }

  Application* m_application = nullptr;
  std::mutex m_mutex;
  std::map<std::uint64_t, std::shared_ptr<std::ifstream>> m_readers;
  std::uint64_t m_next_reader = 1;
};

}  // namespace

std::unique_ptr<Facility> make_fs_facility() { return std::make_unique<FsFacility>(); }

}  // namespace lumisk::framework
