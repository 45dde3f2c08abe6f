#include "core/files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_folder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  testing::TempFolder folder_{"pelora-files"};
  const fs::path dir_ = folder_.path();
};

TEST_F(FilesTest, ReadFileLimitedStopsAtTheLimit) {
  ASSERT_TRUE(writeFileAtomic(path("a"), "0123456789"));
  EXPECT_EQ(*readFileLimited(path("a"), 4), "0123");
  EXPECT_EQ(*readFileLimited(path("a"), 100), "0123456789");
  EXPECT_FALSE(readFileLimited(path("missing"), 100));
}

TEST_F(FilesTest, WriteFileAtomicReplacesAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(writeFileAtomic(path("f.json"), "first"));
  ASSERT_TRUE(writeFileAtomic(path("f.json"), "second"));
  EXPECT_EQ(*readFileLimited(path("f.json"), 100), "second");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, FallsBackToTheTmpNameWhenNoUniqueFileCanBeMade) {
  // A name that leaves room for ".tmp" but not for ".tmp-XXXXXX" within the
  // file system's 255-byte limit makes the unique temporary file impossible.
  const std::string name(245, 'n');
  ASSERT_TRUE(writeFileAtomic(path(name), "whole"));
  EXPECT_EQ(*readFileLimited(path(name), 100), "whole");
  EXPECT_FALSE(fs::exists(path(name + ".tmp")));
}

TEST_F(FilesTest, ReportsTheCreationErrorWhenTheFallBackFailsToo) {
  const std::string name(253, 'n');  // room for neither temporary name
  auto result = writeFileAtomic(path(name), "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("create temporary file"), std::string::npos) << result.error().message;
}

TEST_F(FilesTest, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directories(path("target"));  // a folder cannot be replaced by a file
  EXPECT_FALSE(writeFileAtomic(path("target"), "x"));
  EXPECT_FALSE(writeFileViaTmp(path("target"), "x"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, AReaderNeverSeesAHalfWrittenFile) {
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_TRUE(writeFileAtomic(path("f"), a));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      ASSERT_TRUE(writeFileAtomic(path("f"), i % 2 ? a : b));
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    auto bytes = readFileLimited(path("f"), 1 << 20);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(*bytes == a || *bytes == b) << "partial file of " << bytes->size() << " bytes";
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace pelora
