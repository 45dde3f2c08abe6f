// Golden cases for feed reading: testdata/feeds/<case>/input.xml against
// expected.json (the finished articles, or the error). PELORA_UPDATE_GOLDEN=1
// rewrites the expected files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/records_json.h"
#include "news/feed_parser.h"

namespace pelora::news {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that differ, marked "-" (expected) and "+" (got), by position.
std::string lineDiff(const std::string& want, const std::string& got) {
  const auto a = lines(want), b = lines(got);
  std::string out;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    if (x == y) continue;
    out.append("line ").append(std::to_string(i + 1)).append("\n- ").append(x).append("\n+ ").append(y).append("\n");
  }
  return out;
}

std::string render(const Result<std::vector<Article>>& got) {
  if (!got) return "{\"error\": " + json::toJson(got.error().message) + "}\n";
  return json::toPrettyJson(*got) + "\n";
}

TEST(FeedGolden, Cases) {
  const fs::path root = fs::path(PELORA_SOURCE_DIR) / "testdata" / "feeds";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  Source source;
  source.id = "golden.feed";
  source.name = "Golden";
  const Time now = *Time::parseRFC3339("2024-03-06T12:00:00Z");
  const bool update = std::getenv("PELORA_UPDATE_GOLDEN") != nullptr;
  size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    ++cases;
    const std::string got = render(parseFeed(readFile(entry.path() / "input.xml"), source, now));
    const fs::path expectedPath = entry.path() / "expected.json";
    if (update) {
      std::ofstream(expectedPath, std::ios::binary) << got;
      continue;
    }
    const std::string want = readFile(expectedPath);
    EXPECT_EQ(want, got) << entry.path().filename() << " differs:\n" << lineDiff(want, got);
  }
  EXPECT_GT(cases, 0u);
}

}  // namespace
}  // namespace pelora::news
