#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace pelora {

void logLine(std::string_view message) {
  static std::mutex mu;
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace pelora
