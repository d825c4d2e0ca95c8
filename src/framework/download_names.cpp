#include "framework/download_names.h"

#include <fmt/format.h>

#include <system_error>

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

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
  // An extension as long as the limit: the whole name is cut.
  const std::string whole = fmt::format("{}{}{}", stem, suffix, ext);
  return whole.substr(0, boundary_at_most(whole, max_bytes));
}

std::expected<fs::path, std::string> free_download_path(const fs::path& dir, const std::string& suggested,
                                                        std::size_t name_max) {
  std::string name = fs::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  for (int i = 0;; ++i) {
    const std::string suffix = i == 0 ? std::string() : fmt::format(" ({})", i);
    fs::path candidate = dir / fit_file_name(name, suffix, name_max);
    std::error_code ec;
    const auto status = fs::symlink_status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(fmt::format("cannot save {}: {}", candidate.string(), ec.message()));
    }
    if (!fs::exists(status)) return candidate;
  }
}

}  // namespace lumisk::framework
