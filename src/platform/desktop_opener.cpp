/*
 * Builds the command lines that can open a URL and hands them to spawn_detached one by one until
 * one starts. The WSL check is made afresh for each URL and decides only whether wslview goes
 * ahead of the others. Success means a program was started, not that it showed the page. A
 * separate path calculation finds the folder to open for a file; it works on the text alone and
 * never looks at the disk.
 */
#include "platform/desktop_opener.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/process_spawn.h"

namespace lumisk {

Wsl wsl_from(const char* distro_name, std::string_view kernel_release) {
  if (distro_name != nullptr && *distro_name != '\0') return Wsl::Yes;
  std::string release(kernel_release);
  std::transform(release.begin(), release.end(), release.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return release.find("microsoft") != std::string::npos ? Wsl::Yes : Wsl::No;
}

Wsl detect_wsl() {
  // If this file cannot be opened, the release text stays empty and only the variable can give
  // Yes.
  std::ifstream in("/proc/sys/kernel/osrelease");
  const std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return wsl_from(std::getenv("WSL_DISTRO_NAME"), release);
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

namespace {

// The path without trailing separators and trailing "." components, which
// name no file of their own: "/a/b/." and "/a/b/" both end in "b". A root
// stays "/", and a lone "." stays as it is.
std::string_view trim_back(std::string_view path) {
  for (;;) {
    const std::size_t end = path.find_last_not_of('/');
    // Nothing but slashes: "///" becomes "/", and an empty path stays empty.
    if (end == std::string_view::npos) return path.substr(0, std::min<std::size_t>(path.size(), 1));
    path = path.substr(0, end + 1);
    if (path.size() < 2 || !path.ends_with("/.")) return path;
    // Drops only the dot; the next round drops the slash before it, so "/a/." goes to "/a/" and
    // then "/a".
    path.remove_suffix(1);
  }
}

}  // namespace

std::expected<std::string, std::string> reveal_target(const std::string& file_path) {
  const std::string_view trimmed = trim_back(file_path);
  if (trimmed.empty() || trimmed == "/") return std::unexpected(std::string("Unable to determine parent directory"));
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  // The cut keeps its slash so that "/a" gives "/" and not an empty path; "/a/b" is cut to "/a/"
  // and trimmed to "/a".
  return std::string(trim_back(trimmed.substr(0, slash + 1)));
}

}  // namespace lumisk
