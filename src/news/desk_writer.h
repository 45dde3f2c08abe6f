// Writes desk files on a thread of its own, so that storing a desk never
// waits for the disk. Desks are queued by name; each write asks for the desk's
// text at that moment (so the latest entry wins and a desk stored twice while
// queued is written once), and writes are serialised, each whole through a
// temporary file and a rename. Safe for concurrent use; the destructor writes
// what is still queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/mutex.h"

namespace pelora::news {

class DeskWriter {
 public:
  // The text to write for a desk now, or none to skip it.
  using Text = std::function<std::optional<std::string>(const std::string& desk)>;
  // `fileFor` names a desk's file.
  using FileFor = std::function<std::string(const std::string& desk)>;

  DeskWriter(FileFor fileFor, Text text);
  ~DeskWriter();
  DeskWriter(const DeskWriter&) = delete;
  DeskWriter& operator=(const DeskWriter&) = delete;

  // Queues a write of `desk` unless one is already queued.
  void schedule(const std::string& desk) EXCLUDES(mu_);
  // Waits until nothing is queued or being written.
  void flush() EXCLUDES(mu_);

 private:
  void run() EXCLUDES(mu_);

  FileFor fileFor_;
  Text text_;
  Mutex mu_;
  std::condition_variable_any changed_;
  std::deque<std::string> queue_ GUARDED_BY(mu_);
  std::set<std::string> queued_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // started last, joined first
};

}  // namespace pelora::news
