#include "core/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"

namespace pelora {

std::string privateFolderPath() {
  // The runtime folder is the user's own (mode 0700) by the session's rules;
  // a relative value is not one.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return joinPath(runtime, "PeloraNews");
  }
  return joinPath(dataFolder(), "private");
}

Result<std::string> makePrivateFolder(const std::string& path) {
  const std::string parent = path.substr(0, path.find_last_of('/'));
  if (!parent.empty() && parent != path) makeFolders(parent);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot make the folder " + path + ": " + std::strerror(errno));
  }
  // Examined through a handle that does not follow links, so what is checked
  // is what is closed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(path + " is not a folder: " + std::strerror(errno));
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0) {
    problem = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (info.st_uid != ::geteuid()) {
    problem = path + " belongs to another user";
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    problem = "cannot close " + path + " to other users: " + std::strerror(errno);
  }
  ::close(fd);
  if (!problem.empty()) return fail(problem);
  return path;
}

Result<std::string> privateFolder() {
  return makePrivateFolder(privateFolderPath());
}

}  // namespace pelora
