// The picture file a notification shows: its extension from the picture's
// own bytes, the copy out of the image cache, and a folder no other user can
// plant a link in.
#include "notify/toast.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_folder.h"

namespace pelora::notify {
namespace {

const std::string kJpeg("\xff\xd8\xff\xe0-jpeg-bytes", 15);
const std::string kPng("\x89PNG\r\n\x1a\n-png-bytes", 18);

TEST(PictureExtension, Table) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {kJpeg, ".jpg"},
      {kPng, ".png"},
      {"GIF89a....", ".gif"},
      {"GIF87a....", ".gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ".webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
      {"<svg xmlns=", ""},
      {"\xff\xd8", ""},  // cut short
      {"", ""},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(pictureExtension(bytes), want) << bytes;
}

class ToastImageTest : public ::testing::Test {
 protected:
  testing::TempFolder tmp_;
  const std::string folder_ = tmp_.file("PeloraNews/toast");
  int reads_ = 0;
  ImageReader reader_ = [this](const std::string& key) -> std::optional<std::string> {
    ++reads_;
    if (key == "abc") return kJpeg;  // a picture shrunk to a JPEG, whatever its address says
    if (key == "text") return std::string("not a picture");
    return std::nullopt;
  };
};

TEST_F(ToastImageTest, CopiesTheCachedPictureUnderItsRealFormatOrAnswersEmpty) {
  EXPECT_EQ(toastImage("", "https://x/a.png?x", folder_, reader_), "");
  EXPECT_EQ(toastImage("abc", "", folder_, reader_), "");
  EXPECT_EQ(toastImage("../abc", "https://x/a.png?x", folder_, reader_), "");
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(toastImage("missing", "https://x/a.png?x", folder_, reader_), "");
  EXPECT_EQ(toastImage("text", "https://x/a.png?x", folder_, reader_), "");

  const std::string path = toastImage("abc", "https://x/a.PNG?w=800", folder_, reader_);
  EXPECT_EQ(path, folder_ + "/abc.jpg");
  EXPECT_EQ(testing::readWhole(path), kJpeg);
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A later copy of the same key replaces the file, and nothing else is left.
  testing::writeWhole(path, "old");
  EXPECT_EQ(toastImage("abc", "https://x/a.png?x", folder_, reader_), path);
  EXPECT_EQ(testing::readWhole(path), kJpeg);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(ToastImageTest, NeverWritesThroughALinkPlantedInTheFolder) {
  const std::string victim = tmp_.file("victim.txt");
  testing::writeWhole(victim, "precious");
  std::filesystem::create_directories(folder_);
  ASSERT_EQ(::symlink(victim.c_str(), (folder_ + "/abc.jpg").c_str()), 0);
  const std::string path = toastImage("abc", "https://x/a.jpg", folder_, reader_);
  EXPECT_EQ(path, folder_ + "/abc.jpg");
  EXPECT_EQ(testing::readWhole(victim), "precious");
  EXPECT_EQ(testing::readWhole(path), kJpeg);

  // A toast folder that is itself a link to somewhere else is not used.
  const std::string elsewhere = tmp_.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  const std::string linked = tmp_.file("linked");
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  EXPECT_EQ(toastImage("abc", "https://x/a.jpg", linked, reader_), "");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(ToastFolder, LivesInThePrivateFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  EXPECT_EQ(toastFolder(), "/run/user/4321/PeloraNews/toast");
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_TRUE(defaultIconPath().ends_with("/share/icons/hicolor/256x256/apps/pelora-news.png"));
}

}  // namespace
}  // namespace pelora::notify
