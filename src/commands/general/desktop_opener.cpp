#include "commands/general/desktop_opener.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands/general/process_spawn.h"

namespace lumisk {

Wsl detect_wsl() {
  if (const char* distro = std::getenv("WSL_DISTRO_NAME"); distro != nullptr && *distro != '\0') return Wsl::Yes;
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::transform(release.begin(), release.end(), release.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return release.find("microsoft") != std::string::npos ? Wsl::Yes : Wsl::No;
}

std::vector<std::vector<std::string>> url_opener_candidates(const std::string& url, Wsl wsl) {
  std::vector<std::vector<std::string>> out;
  if (wsl == Wsl::Yes) out.push_back({"wslview", url});
  out.push_back({"xdg-open", url});
  out.push_back({"gio", "open", url});
  out.push_back({"gnome-open", url});
  out.push_back({"kde-open", url});
  return out;
}

std::expected<void, std::string> open_url_detached(const std::string& url) {
  int last_error = ENOENT;
  for (const auto& argv : url_opener_candidates(url, detect_wsl())) {
    auto started = spawn_detached(argv);
    if (started) return {};
    last_error = started.error();
  }
  return std::unexpected(std::string(std::strerror(last_error)));
}

std::expected<std::string, std::string> reveal_target(const std::string& file_path) {
  const std::size_t end = file_path.find_last_not_of('/');
  if (end == std::string::npos) return std::unexpected(std::string("Unable to determine parent directory"));
  const std::string_view trimmed(file_path.data(), end + 1);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  const std::size_t parent_end = trimmed.find_last_not_of('/', slash);
  if (parent_end == std::string_view::npos) return std::string("/");
  return std::string(trimmed.substr(0, parent_end + 1));
}

}  // namespace lumisk
