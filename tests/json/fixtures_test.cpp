// The peers' example messages of tests/examples: every one that nlohmann's
// parser accepts reads the same with ours and writes back to text that reads
// as the same value.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/parse.h"

#include "support/build_paths.h"

namespace lumisk::json {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PeerExamples, ParseLikeTheReferenceParser) {
  const fs::path folder = lumisk::test::source_dir() / "tests" / "examples";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    const std::string text = read_file(entry.path());
    const Json reference = Json::parse(text, nullptr, false);
    auto ours = parse(text);
    SCOPED_TRACE(entry.path().string());
    if (reference.is_discarded()) {
      EXPECT_FALSE(ours) << "accepted text that is not JSON";
      continue;
    }
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, reference);
    auto again = parse(dump(*ours));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *ours);
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace lumisk::json
