// The name a download is saved under in the user's download folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumisk::framework {

// `name` cut to at most `max_bytes` bytes at the end of its stem, never
// inside a UTF-8 character, keeping `suffix` (the " (2)" that makes it
// unique) and the extension. A name too short to cut keeps what fits.
std::string fit_file_name(std::string_view name, std::string_view suffix, std::size_t max_bytes);

// "name.pdf", else "name (1).pdf", "name (2).pdf", ...: a download never
// overwrites a file. The name is the last part of `suggested`, fitted to
// `name_max` bytes (the file system's limit). Claims the name by creating
// an empty file under it, which the download then writes. Touches the disk.
std::expected<std::filesystem::path, std::string> free_download_path(const std::filesystem::path& dir,
                                                                     const std::string& suggested,
                                                                     std::size_t name_max);

}  // namespace lumisk::framework
