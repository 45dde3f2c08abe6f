/*
 * Drives DeskWriter through a text function that can be held mid-call. Stores can then queue up
 * behind a stuck write, and the tests check what reached disk, how many writes ran, and that no
 * two writes overlapped.
 */
#include "news/desk_writer.h"

#include <atomic>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/files.h"
#include "testing/temp_folder.h"

namespace pelora::news {
namespace {

namespace fs = std::filesystem;

// A writer over a temporary folder whose text function can be held, to see
// what queues up behind a slow disk.
class DeskWriterConcurrency : public ::testing::Test {
 protected:
  std::unique_ptr<DeskWriter> makeWriter() {
    // Counts calls and flags an overlap if another call is inside, then blocks while held. Waiting
    // releases mu_, so the test can still set texts. The text is read only after the hold, so a
    // held write returns the latest text.
    return std::make_unique<DeskWriter>([this](const std::string& desk) { return (dir_ / (desk + ".json")).string(); },
                                        [this](const std::string& desk) -> std::optional<std::string> {
                                          MutexLock lock(mu_);
                                          ++calls_[desk];
                                          if (++inside_ > 1) overlapped_ = true;
                                          entered_.notify_all();
                                          while (held_) released_.wait(mu_);
                                          --inside_;
                                          auto it = texts_.find(desk);
                                          // A desk with no text makes the writer skip the write.
                                          if (it == texts_.end()) return std::nullopt;
                                          return it->second;
                                        });
  }
  void set(const std::string& desk, const std::string& text) {
    MutexLock lock(mu_);
    texts_[desk] = text;
  }
  void hold() {
    MutexLock lock(mu_);
    held_ = true;
  }
  void release() {
    {
      MutexLock lock(mu_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Returns once the writer thread is inside the text function, so the schedule calls that follow
  // land while a write is in progress.
  void awaitInside() {
    MutexLock lock(mu_);
    while (inside_ == 0) entered_.wait(mu_);
  }
  bool overlapped() {
    MutexLock lock(mu_);
    return overlapped_;
  }
  int calls(const std::string& desk) {
    MutexLock lock(mu_);
    return calls_[desk];
  }
  std::string onDisk(const std::string& desk) {
    auto bytes = readFileLimited((dir_ / (desk + ".json")).string(), 1 << 20);
    return bytes ? *bytes : "<none>";
  }

  testing::TempFolder folder_{"pelora-writer"};
  const fs::path dir_ = folder_.path();
  Mutex mu_;
  std::condition_variable_any entered_, released_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, int> calls_;
  int inside_ = 0;
  bool held_ = false;
  bool overlapped_ = false;
};

TEST_F(DeskWriterConcurrency, StoringDoesNotWaitForTheDiskAndTheLatestEntryWins) {
  auto writer = makeWriter();
  set("home", "v1");
  hold();
  writer->schedule("home");
  awaitInside();  // the first write is under way and stuck
  // Further stores of the desk and of another desk return at once.
  for (const char* version : {"v2", "v3", "v4", "v5"}) {
    set("home", version);
    writer->schedule("home");
  }
  set("war", "w1");
  writer->schedule("war");
  release();
  writer->flush();
  EXPECT_EQ(onDisk("home"), "v5");
  EXPECT_EQ(onDisk("war"), "w1");
  // The stores made during the first write coalesce into one more write.
  EXPECT_EQ(calls("home"), 2);
  EXPECT_EQ(calls("war"), 1);
  EXPECT_FALSE(overlapped()) << "two writes ran at once";
  EXPECT_FALSE(fs::exists(dir_ / "home.json.tmp"));
}

TEST_F(DeskWriterConcurrency, ADeskWithNothingToWriteLeavesNoFile) {
  auto writer = makeWriter();
  writer->schedule("empty");
  writer->flush();
  EXPECT_EQ(calls("empty"), 1);
  // The text function was still called once, but it returned none, so no file was created.
  EXPECT_FALSE(fs::exists(dir_ / "empty.json"));
}

TEST_F(DeskWriterConcurrency, DestroyingTheWriterWritesWhatIsQueued) {
  auto writer = makeWriter();
  set("a", "first");
  hold();
  writer->schedule("a");
  awaitInside();
  set("a", "second");
  set("b", "only");
  writer->schedule("a");
  writer->schedule("b");
  release();
  // Destruction sets stopping, but the thread returns only when the queue is empty, so both queued
  // writes finish before reset returns.
  writer.reset();
  EXPECT_EQ(onDisk("a"), "second");
  EXPECT_EQ(onDisk("b"), "only");
}

}  // namespace
}  // namespace pelora::news
