// The journal's lines: the record's JSON form with its event name first.
#include "journal.h"

#include <cerrno>
#include <cstring>

#include "core/json.h"

namespace pelora::newswire {

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return fail("cannot write " + path + ": " + std::strerror(errno));
  return std::unique_ptr<Journal>(new Journal(file));
}

void Journal::record(const SocksConnect& connect) {
  writeLine("socks", json::toJson(connect));
}

void Journal::record(const ServedRequest& request) {
  writeLine("request", json::toJson(request));
}

void Journal::writeLine(const std::string& event, std::string object) {
  // object is "{…}": the event goes in front of its first key.
  std::string line = "{\"event\":\"" + event + "\"" + (object.size() > 2 ? "," : "") + object.substr(1) + "\n";
  MutexLock lock(mu_);
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace pelora::newswire
