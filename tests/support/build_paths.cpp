/*
 * Turns two constants fixed at compile time into filesystem paths.
 */
#include "support/build_paths.h"

namespace lumisk::test {

std::filesystem::path source_dir() { return LUMISK_SOURCE_DIR; }
std::filesystem::path binary_dir() { return LUMISK_BINARY_DIR; }

}  // namespace lumisk::test
