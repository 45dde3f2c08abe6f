/*
 * Builds the whole timestamped line before taking the lock, so the lock covers only the write and
 * flush, and lines written here by different threads stay whole.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "core/mutex.h"

namespace pelora {

void logLine(std::string_view message) {
  static Mutex mu;
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  line.push_back('\n');
  MutexLock lock(mu);
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace pelora
