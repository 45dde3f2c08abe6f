#include "news/desk_writer.h"

#include <utility>

#include "core/files.h"

namespace pelora::news {

DeskWriter::DeskWriter(FileFor fileFor, Text text)
    : fileFor_(std::move(fileFor)), text_(std::move(text)), thread_([this] { run(); }) {}

DeskWriter::~DeskWriter() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DeskWriter::schedule(const std::string& desk) {
  {
    MutexLock lock(mu_);
    if (!queued_.insert(desk).second) return;  // the queued write will take the latest entry
    queue_.push_back(desk);
  }
  changed_.notify_all();
}

void DeskWriter::flush() {
  MutexLock lock(mu_);
  while (!queue_.empty() || writing_) changed_.wait(mu_);
}

void DeskWriter::run() {
  for (;;) {
    std::string desk;
    {
      MutexLock lock(mu_);
      while (queue_.empty() && !stopping_) changed_.wait(mu_);
      if (queue_.empty()) return;  // stopping, and everything is written
      desk = std::move(queue_.front());
      queue_.pop_front();
      // A desk stored again from here on is queued anew and written again.
      queued_.erase(desk);
      writing_ = true;
    }
    // Failures are silent: the entry in memory stays authoritative, and a
    // leftover temporary file is ignored by loading.
    if (auto text = text_(desk)) (void)writeFileViaTmp(fileFor_(desk), *text);
    {
      MutexLock lock(mu_);
      writing_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace pelora::news
