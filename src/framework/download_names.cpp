#include "framework/download_names.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// "name (9999).pdf" and every one before it taken: something else is amiss.
constexpr int kMostTries = 10000;

// The length of `text`'s longest prefix of at most `max` bytes that ends on a
// character boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t max) {
  if (max >= text.size()) return text.size();
  std::size_t end = max;
  // A continuation byte (10xxxxxx) is inside a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string fit_file_name(std::string_view name, std::string_view suffix, std::size_t max_bytes) {
  // The extension is what follows the last dot, unless the dot begins the name.
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  if (stem.size() + suffix.size() + ext.size() <= max_bytes) return fmt::format("{}{}{}", stem, suffix, ext);
  const std::size_t kept = suffix.size() + ext.size();
  if (kept < max_bytes) {
    return fmt::format("{}{}{}", stem.substr(0, boundary_at_most(stem, max_bytes - kept)), suffix, ext);
  }
  // An extension as long as the limit: the name and its extension are cut
  // together and the number still follows, so the numbered names differ.
  const std::string whole = fmt::format("{}{}", stem, ext);
  if (suffix.size() >= max_bytes) return whole.substr(0, boundary_at_most(whole, max_bytes));
  return whole.substr(0, boundary_at_most(whole, max_bytes - suffix.size())) + std::string(suffix);
}

std::expected<fs::path, std::string> free_download_path(const fs::path& dir, const std::string& suggested,
                                                        std::size_t name_max) {
  std::string name = fs::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  fs::path candidate;
  for (int i = 0; i < kMostTries; ++i) {
    const std::string suffix = i == 0 ? std::string() : fmt::format(" ({})", i);
    candidate = dir / fit_file_name(name, suffix, name_max);
    // Created here, empty, so that a second download chosen before the first
    // one's file exists takes the next name instead of overwriting it. O_EXCL
    // also refuses a link, dangling or not.
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      return std::unexpected(
          fmt::format("cannot save {}: {}", candidate.string(), std::generic_category().message(errno)));
    }
  }
  return std::unexpected(fmt::format("cannot save {}: no free name", candidate.string()));
}

}  // namespace lumisk::framework
