#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelora {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// Writes all of `bytes` to `fd`; returns 0 or errno.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Renames `from` over `to`; 0 or errno.
int renameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames `from` to `to` unless `to` exists; 0 or errno (EEXIST when taken).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: look, then rename (one process keeps
  // the data folder, so nothing takes the name in between).
  if (exists(to)) return EEXIST;
  return renameOver(from, to);
}

// What keeps a temporary file in place: 0 or errno.
using Place = int (*)(const std::string& tmp, const std::string& target);

// Writes `bytes` to a new file beside `target` named as the target followed
// by ".tmp-" and six random characters, then has `place` move it into
// position; the temporary file is removed when anything fails. 0 or errno;
// `created` tells whether the temporary file could be made at all.
int writeThroughUniqueTemporary(const std::string& target, std::string_view bytes, Place place, bool& created) {
  std::string tmp = target + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  created = fd >= 0;
  if (!created) return errno;
  int err = writeAll(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = place(tmp, target);
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<std::string> readFileLimited(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  std::string out;
  char buf[65536];
  int err = 0;
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err != 0) return fail(sysError("read", path, err));
  return out;
}

Result<void> writeFileViaTmp(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(sysError("create", tmp, errno));
  int err = writeAll(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(sysError("write", path, err));
  }
  return {};
}

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes) {
  bool created = false;
  const int err = writeThroughUniqueTemporary(path, bytes, renameOver, created);
  if (err == 0) return {};
  if (created) return fail(sysError("write", path, err));
  Error creation = sysError("create temporary file for", path, err);
  if (writeFileViaTmp(path, bytes)) return {};
  return fail(creation);
}

bool makeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

std::vector<std::string> setAsideNames(const std::string& path) {
  std::vector<std::string> names;
  names.reserve(kSetAsideCopies);
  names.push_back(path + ".corrupt");
  for (size_t n = 2; n <= kSetAsideCopies; ++n) names.push_back(path + ".corrupt-" + std::to_string(n));
  return names;
}

Result<std::string> moveAside(const std::string& path) {
  for (const std::string& name : setAsideNames(path)) {
    const int err = renameNoReplace(path, name);
    if (err == 0) return name;
    if (err != EEXIST) return fail(sysError("move", path, err));
  }
  return fail("keep " + path + ": every name for a copy is taken");
}

Result<std::string> copyAside(const std::string& path, std::string_view bytes) {
  for (const std::string& name : setAsideNames(path)) {
    if (exists(name)) {
      auto kept = readFileLimited(name, bytes.size() + 1);
      if (kept && *kept == bytes) return name;
      continue;
    }
    bool created = false;
    const int err = writeThroughUniqueTemporary(name, bytes, renameNoReplace, created);
    if (err == 0) return name;
    if (err != EEXIST) return fail(sysError("copy", path, err));
  }
  return fail("keep " + path + ": every name for a copy is taken");
}

bool isUniqueTemporaryName(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kSuffix = 6;  // mkstemp's XXXXXX
  if (name.size() <= kMark.size() + kSuffix) return false;
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  for (char c : suffix) {
    if (!isLetterOrDigit(c)) return false;
  }
  return name.substr(name.size() - kSuffix - kMark.size(), kMark.size()) == kMark;
}

size_t removeLeftoverTemporaries(const std::string& folder, Time before) {
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir.get());
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!isUniqueTemporaryName(entry->d_name)) continue;
    // The entry itself, never what a link points to; a file written to
    // during this run is newer than `before` and stays.
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!Time::fromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)).before(before)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace pelora
