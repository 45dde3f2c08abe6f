// Golden cases for extraction: testdata/articles/<case>/expected.json is the
// record for the case's page, which is either `page.html` beside it (small
// pages written here) or the shared page named in `source`, a path below the
// shared articles folder, read in place (the case is skipped when that folder
// is absent). PELORA_UPDATE_GOLDEN=1 rewrites the expected files.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/records_json.h"
#include "core/text.h"
#include "reader/extract.h"
#include "testing/stepping_clock.h"
#include "testing/temp_folder.h"

namespace pelora::reader {
namespace {

namespace fs = std::filesystem;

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

TEST(ReaderGolden, Cases) {
  const fs::path root = fs::path(PELORA_SOURCE_DIR) / "testdata" / "articles";
  const fs::path shared = fs::path(PELORA_SHARED_DATA) / "articles";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const bool update = std::getenv("PELORA_UPDATE_GOLDEN") != nullptr;
  size_t cases = 0, skipped = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    std::string page;
    if (fs::exists(entry.path() / "page.html")) {
      page = testing::readWhole((entry.path() / "page.html").string());
    } else {
      const std::string source(text::trimAscii(testing::readWhole((entry.path() / "source").string())));
      auto bytes = readFileLimited((shared / source).string(), 64 << 20);
      if (!bytes) {
        ++skipped;
        continue;
      }
      page = std::move(*bytes);
    }
    ++cases;
    ArticleRead record;
    record.url = "https://golden.example/" + name;
    record.finalUrl = record.url;
    // Time stands still: no page runs out of its budget however busy the machine.
    const std::string got =
        json::toPrettyJson(extractFromPage(record, page, record.url, {}, testing::SteppingClock())) + "\n";
    const fs::path expectedPath = entry.path() / "expected.json";
    if (update) {
      testing::writeWhole(expectedPath.string(), got);
      continue;
    }
    const std::string want = testing::readWhole(expectedPath.string());
    EXPECT_EQ(want, got) << name << " differs:\n" << lineDiff(want, got);
  }
  EXPECT_GT(cases, 0u);
  if (skipped > 0) std::cout << "[ SKIPPED  ] " << skipped << " cases whose shared page is absent\n";
}

}  // namespace
}  // namespace pelora::reader
