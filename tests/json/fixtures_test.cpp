// The peers' example messages of tests/examples: every one that nlohmann's
// parser accepts reads the same with ours and writes back to text that reads
// as the same value.
#include <algorithm>
#include <cctype>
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

fs::path examples_folder() { return lumisk::test::source_dir() / "tests" / "examples"; }

// Every JSON file under the folder, in a stable order.
std::vector<fs::path> example_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(examples_folder(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".json") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "lol/allgamedata.json" becomes "lol_allgamedata_json".
std::string example_name(const testing::TestParamInfo<fs::path>& info) {
  std::string name = fs::relative(info.param, examples_folder()).string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

TEST(PeerExamples, TheFolderHasExamples) {
  ASSERT_TRUE(fs::is_directory(examples_folder())) << examples_folder();
  // At least one of them is JSON that both parsers compare on.
  std::size_t compared = 0;
  for (const auto& path : example_files()) {
    if (!Json::parse(read_file(path), nullptr, false).is_discarded()) ++compared;
  }
  EXPECT_GT(compared, 0u);
}

class PeerExample : public testing::TestWithParam<fs::path> {};

TEST_P(PeerExample, ParseLikeTheReferenceParser) {
  const fs::path& path = GetParam();
  const std::string text = read_file(path);
  const Json reference = Json::parse(text, nullptr, false);
  auto ours = parse(text);
  SCOPED_TRACE(path.string());
  if (reference.is_discarded()) {
    EXPECT_FALSE(ours) << "accepted text that is not JSON";
    return;
  }
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(*ours, reference);
  auto again = parse(dump(*ours));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *ours);
}

INSTANTIATE_TEST_SUITE_P(Files, PeerExample, testing::ValuesIn(example_files()), example_name);

}  // namespace
}  // namespace lumisk::json
