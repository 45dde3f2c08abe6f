// Start of the browser host with 13 full stored desks (16 sources x 40
// stories each), side by side in one run with the program's floor,
// `pelora-news --version` (the same executable started and ended, nothing
// else). For each cold start: the time from starting the process to its
// "serving on" line (target: at most 50 ms), and to the first Bootstrap
// answered, which needs every stored desk in memory; for the floor, to its
// version line. Medians (and best) of
// alternating runs. Usage: start_bench [RUNS [PROGRAM]] (another build's
// program, to compare).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/files.h"
#include "core/records_json.h"
#include "full_desk.h"
#include "news/catalogue.h"
#include "news/store.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double millisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Every desk of the catalogue stored, fresh, as the store writes it.
void storeDesks(const std::string& dataDir) {
  const Time now = systemClock().now();
  for (const Category& desk : news::catalogue().categories) {
    news::CacheEntry entry{bench::fullDesk(desk.id, now), bench::fullDeskStatus(), now};
    (void)writeFileAtomic(dataDir + "/PeloraNews/feeds/" + desk.id + ".json", json::toJson(entry));
  }
}

std::map<std::string, std::string> environment(const std::string& base) {
  // Nothing listens on port 9: every feed fails at once and nothing leaves
  // the machine.
  return {{"LOCALAPPDATA", base},
          {"HTTP_PROXY", "http://127.0.0.1:9"},
          {"HTTPS_PROXY", "http://127.0.0.1:9"},
          {"http_proxy", ""},
          {"https_proxy", ""},
          {"ALL_PROXY", ""},
          {"all_proxy", ""},
          {"NO_PROXY", ""},
          {"no_proxy", ""}};
}

double versionRun(const std::string& program) {
  const auto start = Steady::now();
  testing::ChildProcess child({program, "--version"});
  const bool printed = child.readLine(10s).has_value();
  const double took = millisSince(start);
  child.wait(10s);
  return printed ? took : -1;
}

struct ServeTimes {
  double serving = -1;
  double bootstrapped = -1;
};

ServeTimes serveRun(const std::string& program, const std::string& base) {
  ServeTimes out;
  const auto start = Steady::now();
  testing::ChildProcess child({program, "--serve", "--port", "0"}, environment(base));
  std::string line;
  while (auto next = child.readLine(20s)) {
    if (next->find("serving on http://127.0.0.1:") != std::string::npos) {
      line = *next;
      break;
    }
  }
  if (line.empty()) return out;
  out.serving = millisSince(start);
  // pelora-news: serving on http://127.0.0.1:PORT/?token=TOKEN
  const size_t portAt = line.find("127.0.0.1:") + 10;
  const int port = std::atoi(line.c_str() + portAt);
  const std::string token = line.substr(line.find("token=") + 6);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);
  auto answer = client.Post("/bridge/Bootstrap", {{"X-Pelora-Token", token}}, "[]", "application/json");
  if (answer && answer->status == 200) out.bootstrapped = millisSince(start);
  child.stop(10s);
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string program = argc > 2 ? argv[2] : PELORA_PROGRAM;
  testing::TempFolder base("pelora-start-bench");
  storeDesks(base.str());
  std::vector<double> floor, serving, bootstrapped;
  for (int i = 0; i < runs; ++i) {
    if (const double t = versionRun(program); t >= 0) floor.push_back(t);
    const ServeTimes t = serveRun(program, base.str());
    if (t.serving >= 0) serving.push_back(t.serving);
    if (t.bootstrapped >= 0) bootstrapped.push_back(t.bootstrapped);
  }
  std::printf("browser host start with 13 stored desks of 640 stories, %d cold starts each, median (best):\n", runs);
  std::printf("  pelora-news --version (floor):        %6.1f ms (%.1f)\n", median(floor), best(floor));
  std::printf("  pelora-news --serve, serving line:    %6.1f ms (%.1f)  target <= 50 ms  [%zu served]\n",
              median(serving), best(serving), serving.size());
  std::printf("  pelora-news --serve, Bootstrap answered: %6.1f ms (%.1f)  [%zu answered]\n", median(bootstrapped),
              best(bootstrapped), bootstrapped.size());
  return serving.size() == size_t(runs) ? 0 : 1;
}
