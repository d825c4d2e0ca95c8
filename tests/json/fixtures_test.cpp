// The peers' own example messages, when they are on this machine: every one
// that nlohmann's parser accepts reads the same with ours and writes back to
// text that reads as the same value.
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

std::optional<fs::path> fixtures_folder() {
  if (const char* set = std::getenv("LUMISK_FIXTURES")) return fs::path(set);
  for (const char* relative : {"/../shared/fixtures", "/../../shared/fixtures"}) {
    const fs::path candidate = fs::path(lumisk::test::source_dir().string() + relative);
    if (fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PeerExamples, ParseLikeTheReferenceParser) {
  const auto folder = fixtures_folder();
  if (!folder) GTEST_SKIP() << "no peer examples on this machine";
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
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
