// Game answers of our own (tests/examples/lol), written to the game client's
// published live data format: a full match and a practice-tool answer.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/build_paths.h"

namespace lumisk::test {

// The text of the League of Legends sample `name`, or none when it cannot be read.
inline std::optional<std::string> lol_sample(const std::string& name) {
  const auto path = source_dir() / "tests" / "examples" / "lol" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lumisk::test
