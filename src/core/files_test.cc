#include "core/files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/clock.h"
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

// Sets the time a file (or a link itself) was last changed.
void setChanged(const std::string& path, Time t) {
  const timespec times[2] = {{t.unixSeconds(), t.nanos()}, {t.unixSeconds(), t.nanos()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(FilesTest, TheTemporaryNamesOfWriteFileAtomicAreRecognised) {
  ASSERT_TRUE(makeFolders(path("probe")));
  // A temporary file caught before its rename has the name the check accepts.
  const std::string target = path("probe/articles.json");
  std::string tmp = target + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(isUniqueTemporaryName(fs::path(tmp).filename().string()));

  for (const char* name : {"articles.json.tmp-Ab3xYz", "k.img.tmp-000000", "index.json.tmp-zzzzzz"}) {
    EXPECT_TRUE(isUniqueTemporaryName(name)) << name;
  }
  for (const char* name : {".tmp-abcdef", "a.tmp-abcde", "a.tmp-abcdefg", "a.tmp-abc_ef", "a.tmp-abc.ef",
                           "prefs.json.tmp", "home.json", "a.tmpXabcdef", "a.TMP-abcdef"}) {
    EXPECT_FALSE(isUniqueTemporaryName(name)) << name;
  }
}

TEST_F(FilesTest, LeftoverTemporariesOlderThanTheRunAreRemovedAndNothingElse) {
  const Time runStart = systemClock().now();
  const Time before = runStart - std::chrono::hours(1);
  const Time during = runStart + std::chrono::seconds(1);
  auto plant = [&](const std::string& name, Time changed) {
    ASSERT_TRUE(writeFileViaTmp(path(name), "x"));
    setChanged(path(name), changed);
  };
  plant("articles.json.tmp-Ab3xYz", before);
  plant("translate.json.tmp-000000", before);
  plant("0123abcd.img.tmp-q1W2e3", before);
  // Not ours, or not left over from an earlier run.
  plant("articles.json", before);
  plant("prefs.json.tmp", before);
  plant("a.tmp-abcde", before);
  plant("notes.tmp-abc_ef", before);
  plant("index.json.tmp-Fresh1", during);
  ASSERT_TRUE(makeFolders(path("dir.json.tmp-abcdef")));
  ASSERT_TRUE(makeFolders(path("sub")));
  plant("sub/inner.json.tmp-abcdef", before);
  // A link is never followed, nor removed: neither it nor its target goes.
  plant("sub/target", before);
  fs::create_symlink(path("sub/target"), path("link.json.tmp-abcdef"));
  setChanged(path("link.json.tmp-abcdef"), before);

  EXPECT_EQ(removeLeftoverTemporaries(dir_.string(), runStart), 3u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"articles.json", "prefs.json.tmp", "a.tmp-abcde", "notes.tmp-abc_ef",
                                   "index.json.tmp-Fresh1", "dir.json.tmp-abcdef", "sub", "link.json.tmp-abcdef"}));
  EXPECT_TRUE(fs::exists(path("sub/inner.json.tmp-abcdef")));
  EXPECT_TRUE(fs::exists(path("sub/target")));
  EXPECT_EQ(removeLeftoverTemporaries(path("missing"), runStart), 0u);
}

// A child process keeps rewriting a file and is killed at random moments,
// most often in the middle of a write; the next start removes every
// temporary file the kills left, and the file itself is whole.
TEST(FilesCrash, TemporariesLeftByKilledWritersAreRemovedAtTheNextStart) {
  testing::TempFolder folder{"pelora-files"};
  const std::string target = folder.file("articles.json");
  const std::string a(1 << 20, 'a'), b(1 << 21, 'b');
  ASSERT_TRUE(writeFileAtomic(target, a));

  void* shared =
      ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* writes = new (shared) std::atomic<uint64_t>(0);
  std::mt19937 random(20240307);
  size_t leftovers = 0;
  // Eight kills at least, and more until one has landed inside a write
  // (a kill can fall between two writes, leaving nothing to remove).
  for (int kill = 0; kill < 8 || (leftovers == 0 && kill < 200); ++kill) {
    writes->store(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (uint64_t i = 0;; ++i) {
        writes->store(i + 1);
        (void)writeFileAtomic(target, i % 2 ? a : b);
      }
    }
    const uint64_t after = std::uniform_int_distribution<uint64_t>(1, 3)(random);
    while (writes->load() <= after) std::this_thread::yield();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      leftovers += isUniqueTemporaryName(entry.path().filename().string()) ? 1 : 0;
    }
    // The next start: whatever the kills left goes, the file stays whole.
    const size_t removed = removeLeftoverTemporaries(folder.str(), systemClock().now() + std::chrono::seconds(1));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1) << "after kill " << kill;
    EXPECT_LE(removed, 1u);
    auto bytes = readFileLimited(target, 1 << 22);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == a || *bytes == b) << "after kill " << kill;
  }
  ::munmap(shared, sizeof(std::atomic<uint64_t>));
  EXPECT_GT(leftovers, 0u) << "no kill landed inside a write";
}

}  // namespace
}  // namespace pelora
