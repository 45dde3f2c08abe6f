// A file that its owner rewrites whole from snapshots of its state, from any
// thread: saves take turns, and each takes its snapshot only in its own turn,
// after the save before it has landed. Whatever order callers arrive in, the
// save that runs last writes a state at least as new as every change made
// before any save began, so newer entries are never overwritten by older
// ones. Safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/files.h"
#include "core/mutex.h"

namespace pelora {

class SnapshotFile {
 public:
  // How each save reaches the file.
  enum class Temporary {
    unique,  // writeFileAtomic: a temporary of its own, renamed over the file
    fixed,   // writeFileViaTmp: the file's name followed by ".tmp"
  };

  // An empty path: saves do nothing.
  explicit SnapshotFile(std::string path, Temporary temporary = Temporary::unique)
      : path_(std::move(path)), temporary_(temporary) {}
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;

  const std::string& path() const { return path_; }

  // Waits for its turn, then runs `snapshot` (which takes the owner's lock
  // itself) and writes the bytes it returns; nullopt writes nothing. The
  // write's failure is returned.
  template <class Snapshot>
  Result<void> save(Snapshot&& snapshot) EXCLUDES(turn_) {
    if (path_.empty()) return {};
    MutexLock turn(turn_);
    std::optional<std::string> bytes = std::forward<Snapshot>(snapshot)();
    if (!bytes) return {};
    return temporary_ == Temporary::unique ? writeFileAtomic(path_, *bytes) : writeFileViaTmp(path_, *bytes);
  }

 private:
  const std::string path_;
  const Temporary temporary_;
  Mutex turn_;
};

}  // namespace pelora
