// Where the tests find the checkout and the build tree. Only build_paths.cpp
// sees the two folders, so every other test compile is the same in any
// checkout and a compiler cache can share it between clones.
#pragma once

#include <filesystem>

namespace lumisk::test {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace lumisk::test
