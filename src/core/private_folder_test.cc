// The private folder: made closed to others, a folder of ours left open is
// closed, and a link or another user's folder planted there is refused.
#include "core/private_folder.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_folder.h"

namespace pelora {
namespace {

// lstat reports the entry itself rather than a link's target, and only the permission bits are
// kept for comparison.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(PrivateFolder, IsMadeOrClosedToOtherUsers) {
  testing::TempFolder tmp;
  const std::string fresh = tmp.file("run/PeloraNews");
  auto made = makePrivateFolder(fresh);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, fresh);
  EXPECT_EQ(modeOf(fresh), 0700u);

  const std::string open = tmp.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod is what makes the folder open to all.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_TRUE(makePrivateFolder(open));
  EXPECT_EQ(modeOf(open), 0700u);
}

TEST(PrivateFolder, RefusesALinkAFileAndAnotherUsersFolder) {
  testing::TempFolder tmp;
  const std::string target = tmp.file("elsewhere");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string link = tmp.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A link to a folder of ours is still refused, since the check opens the path without following
  // links.
  EXPECT_FALSE(makePrivateFolder(link));

  const std::string file = tmp.file("file");
  testing::writeWhole(file, "x");
  // An existing plain file makes mkdir fail with EEXIST and then the directory-only open fail.
  EXPECT_FALSE(makePrivateFolder(file));

  // Giving a folder to another owner needs root; the link and file cases above have already run.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const std::string theirs = tmp.file("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto refused = makePrivateFolder(theirs);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("another user"), std::string::npos) << refused.error().message;
  // The owner check fails before fchmod is reached, so the mode is untouched.
  EXPECT_EQ(modeOf(theirs), 0777u);  // left as it is
}

TEST(PrivateFolder, LiesInTheRuntimeFolderElseInTheDataFolder) {
  // Copied into keep because a later setenv may overwrite the string getenv returned.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  EXPECT_EQ(privateFolderPath(), "/run/user/4321/PeloraNews");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative runtime value is ignored, so the path falls back to the private folder inside the
  // data folder.
  EXPECT_NE(privateFolderPath().find("PeloraNews/private"), std::string::npos) << privateFolderPath();
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace pelora
