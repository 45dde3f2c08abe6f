// The picture file a notification shows: the extension rule and the copy out
// of the image cache.
#include "notify/toast.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace pelora::notify {
namespace {

TEST(ToastImageExtension, Table) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://x.example/a.webp#frag", ".webp"},
      {"https://x.example/a.jpeg?x", ".jpeg"},
      {"https://x.example/a.svg?x", ".jpg"},
      {"https://x.example/a.?x=1", ".jpg"},  // the text after the last dot begins with "?"
      {"https://x.example/photo.PNG?w=800", ".png"},
      {"https://x.example/photo.png", ".jpg"},  // no query: no candidate
      {"https://x.example/photo.GIF#a?b", ".gif"},
      {"https://x.example/noextension", ".jpg"},
      {"no dot at all", ".jpg"},
      {"https://x.example/a.png/b?x", ".jpg"},
  };
  for (const auto& [remote, want] : cases) EXPECT_EQ(toastImageExtension(remote), want) << remote;
}

TEST(ToastImage, CopiesTheCachedPictureOrAnswersEmpty) {
  testing::TempFolder tmp;
  const std::string folder = tmp.file("PeloraNews/toast");
  int reads = 0;
  ImageReader reader = [&](const std::string& key) -> std::optional<std::string> {
    ++reads;
    if (key == "abc") return std::string("\x89PNG-bytes", 10);
    return std::nullopt;
  };
  EXPECT_EQ(toastImage("", "https://x/a.png?x", folder, reader), "");
  EXPECT_EQ(toastImage("abc", "", folder, reader), "");
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(toastImage("missing", "https://x/a.png?x", folder, reader), "");

  const std::string path = toastImage("abc", "https://x/a.png?x", folder, reader);
  EXPECT_EQ(path, folder + "/abc.png");
  EXPECT_EQ(testing::readWhole(path), std::string("\x89PNG-bytes", 10));
  // A later copy of the same key replaces the file.
  testing::writeWhole(path, "old");
  EXPECT_EQ(toastImage("abc", "https://x/a.png?x", folder, reader), path);
  EXPECT_EQ(testing::readWhole(path).size(), 10u);
}

TEST(ToastFolder, LivesInTheTemporaryFolder) {
  EXPECT_TRUE(toastFolder().ends_with("/PeloraNews/toast")) << toastFolder();
  EXPECT_TRUE(defaultIconPath().ends_with("/share/icons/hicolor/256x256/apps/pelora-news.png"));
}

}  // namespace
}  // namespace pelora::notify
