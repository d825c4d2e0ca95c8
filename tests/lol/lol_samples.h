// The recorded game answers, read where the peer samples are kept
// ($LUMISK_FIXTURES, else next to the checkout); tests skip without them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace lumisk::test {

// The text of the League of Legends sample `name`, or none.
inline std::optional<std::string> lol_sample(const std::string& name) {
  std::vector<std::filesystem::path> folders;
  if (const char* set = std::getenv("LUMISK_FIXTURES")) folders.emplace_back(set);
  folders.emplace_back(source_dir() / "../shared/fixtures");
  folders.emplace_back(source_dir() / "../../shared/fixtures");
  for (const auto& folder : folders) {
    const auto path = folder / "lol" / name;
    if (!std::filesystem::is_regular_file(path)) continue;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::nullopt;
}

}  // namespace lumisk::test
