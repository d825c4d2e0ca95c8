// Screenshots: OBS renders and writes the image; the client only chooses the
// folder and a file name that no other capture of this process shares.
#include <array>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

namespace fs = std::filesystem;

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  const auto length = std::strftime(text.data(), text.size(), "%Y%m%d_%H%M%S", &parts);
  return {text.data(), length};
}

// Spaces and both slashes become underscores, one for each.
std::string file_safe(std::string name) {
  for (char& c : name) {
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  }
  return name;
}

// The paths handed out within the current second. Two captures in one second
// would otherwise ask OBS for the same file, and the second would overwrite
// the first (or fail, when both are in flight).
struct HandedOut {
  std::mutex mutex;
  std::string second;
  std::set<std::string> paths;
};

HandedOut& handed_out() {
  static HandedOut registry;
  return registry;
}

// The first free path of "{stem}.{format}", "{stem}_2.{format}", … in
// `directory`, taken for this process at once.
std::string claim_path(const std::string& directory, const std::string& stem, const std::string& timestamp,
                       const std::string& format) {
  auto& registry = handed_out();
  std::lock_guard lock(registry.mutex);
  if (registry.second != timestamp) {
    registry.second = timestamp;
    registry.paths.clear();
  }
  for (std::size_t n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("{}.{}", stem, format) : fmt::format("{}_{}.{}", stem, n, format);
    std::string path = (fs::path(directory) / name).string();
    std::error_code ec;
    const bool on_disk = fs::exists(fs::symlink_status(path, ec));
    if (registry.paths.contains(path) || on_disk) continue;
    registry.paths.insert(path);
    return path;
  }
}

}  // namespace

asio::awaitable<OBSResult<std::string>> OBSWebSocketClient::get_screenshot_directory() const {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) co_return std::unexpected(OBSError::request("Failed to get current directory: " + ec.message()));
  const fs::path folder = cwd / "obs_screenshots";
  // Whatever is there already, folder or file, is left alone.
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(OBSError::request("Failed to create screenshots directory: " + ec.message()));
  }
  std::string text = folder.string();
  log("[OBS] Using screenshots directory: {}", text);
  co_return text;
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::save_source_screenshot_to_directory(std::string source,
                                                                                     std::string format,
                                                                                     std::string directory) const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  const std::string timestamp = utc_timestamp();
  const std::string path =
      claim_path(directory, fmt::format("screenshot_{}_{}", file_safe(source), timestamp), timestamp, format);
  log("[OBS] Saving screenshot: {} -> {}", source, path);
  auto requesting =
      exchange("SaveSourceScreenshot", Json{{"sourceName", source}, {"imageFormat", format}, {"imageFilePath", path}},
               "Failed to save screenshot to OBS directory: ");
  auto answer = co_await std::move(requesting);
  if (!answer) {
    log("[OBS] {}", answer.error().message());
    co_return std::unexpected(std::move(answer.error()));
  }
  log("[OBS] Screenshot saved successfully: {}", path);
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::trigger_screenshot_selected_source(std::string source) const {
  auto finding = get_screenshot_directory();
  auto folder = co_await std::move(finding);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto saving = save_source_screenshot_to_directory(std::move(source), "png", std::move(*folder));
  co_return co_await std::move(saving);
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::trigger_screenshot_output() const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  auto asking = current_program_scene();
  auto scene = co_await std::move(asking);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  auto finding = get_screenshot_directory();
  auto folder = co_await std::move(finding);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto saving = save_source_screenshot_to_directory(std::move(*scene), "png", std::move(*folder));
  co_return co_await std::move(saving);
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::trigger_screenshot_output_to_directory(std::string directory) const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  auto asking = current_program_scene();
  auto scene = co_await std::move(asking);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  auto saving = save_source_screenshot_to_directory(std::move(*scene), "png", std::move(directory));
  co_return co_await std::move(saving);
}

}  // namespace lumisk
