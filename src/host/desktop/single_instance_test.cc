// The one-instance lock in a private folder of the test's own: the first
// claim holds it, a later one has the first show its window without the
// window's loop running, and a holder that does not answer keeps a second
// program from starting. Launches are stood in for by claims of this process
// (a lock file opened twice is two holders) and by raw sockets.
#include "host/desktop/single_instance.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/paths.h"
#include "testing/temp_folder.h"

namespace pelora::host::desktop {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// A socket connected to the listener at `path`; -1 when it is not there.
int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, ALaterLaunchHasTheFirstShowItselfWhileItsWindowIsBusyAndOthersAreSilent) {
  testing::TempFolder tmp;
  const std::string folder = tmp.file("PeloraNews");
  SingleInstance first = SingleInstance::claim(folder);
  ASSERT_EQ(first.role(), Role::first) << first.problem();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::atomic<int> shown{0};
  // Peers that connect and never speak are not cut off during this test, yet
  // hold up no one; and no main loop runs here at all, as when the window is
  // busy.
  first.listen([&] { ++shown; }, std::chrono::hours(1));
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connectTo(joinPath(folder, kInstanceSocketFile)));
  for (int i = 0; i < 2; ++i) {
    SingleInstance later = SingleInstance::claim(folder, 30s);
    EXPECT_EQ(later.role(), Role::second) << later.problem();
  }
  EXPECT_EQ(shown.load(), 2);
  for (int fd : silent) ::close(fd);

  first.stop();
  SingleInstance afterStop = SingleInstance::claim(folder, 200ms);
  EXPECT_EQ(afterStop.role(), Role::unanswered);
  EXPECT_EQ(shown.load(), 2);
}

TEST(SingleInstance, ASilentPeerIsCutOffAfterTheRequestWait) {
  testing::TempFolder tmp;
  const std::string folder = tmp.file("PeloraNews");
  SingleInstance first = SingleInstance::claim(folder);
  ASSERT_EQ(first.role(), Role::first);
  first.listen([] {}, 50ms);
  const int fd = connectTo(joinPath(folder, kInstanceSocketFile));
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the listener hung up without a word
  ::close(fd);
}

TEST(SingleInstance, AHolderThatDoesNotAnswerKeepsASecondProgramFromStarting) {
  testing::TempFolder tmp;
  const std::string folder = tmp.file("PeloraNews");
  SingleInstance first = SingleInstance::claim(folder);
  ASSERT_EQ(first.role(), Role::first);
  // Holding the lock and its socket without listen(): connections wait unanswered.
  SingleInstance later = SingleInstance::claim(folder, 300ms);
  EXPECT_EQ(later.role(), Role::unanswered);
  EXPECT_NE(later.problem().find("does not answer"), std::string::npos) << later.problem();
}

TEST(SingleInstance, TheLockComesFreeWithItsHolderAndALeftSocketIsReplaced) {
  testing::TempFolder tmp;
  const std::string folder = tmp.file("PeloraNews");
  {
    SingleInstance first = SingleInstance::claim(folder);
    ASSERT_EQ(first.role(), Role::first);
  }
  // A killed holder leaves its socket file behind.
  ASSERT_EQ(::access(joinPath(folder, kInstanceSocketFile).c_str(), F_OK), 0);
  SingleInstance next = SingleInstance::claim(folder, 300ms);
  ASSERT_EQ(next.role(), Role::first) << next.problem();
  std::atomic<int> shown{0};
  next.listen([&] { ++shown; });
  EXPECT_EQ(SingleInstance::claim(folder, 30s).role(), Role::second);
  EXPECT_EQ(shown.load(), 1);
}

TEST(SingleInstance, AFolderOtherUsersCouldPlantInIsNotUsed) {
  testing::TempFolder tmp;
  const std::string target = tmp.file("elsewhere");
  ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
  const std::string link = tmp.file("PeloraNews");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  SingleInstance instance = SingleInstance::claim(link, 300ms);
  EXPECT_EQ(instance.role(), Role::alone);
  EXPECT_FALSE(instance.problem().empty());
  EXPECT_NE(::access((target + "/" + kInstanceLockFile).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace pelora::host::desktop
