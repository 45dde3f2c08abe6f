// The page's picture-key methods: ImageKey, ImageKeys (at most 8 picture
// tasks at once, answers entered under a lock) and ImageKeysFast (memory and
// file checks only), and the reader's lead-picture fetcher. Downloads run
// with the App's root context, so shutdown ends them early.
#include <algorithm>
#include <atomic>
#include <set>

#include "app/app.h"
#include "core/tasks.h"
#include "images/image_key.h"

namespace pelora::app {

std::string App::ImageKey(const std::string& remote) {
  if (remote.empty()) return "";
  return images_->Fetch(root_, remote).value_or("");
}

std::map<std::string, std::string> App::ImageKeys(const std::vector<std::string>& remotes) {
  // An address met twice is one task and one entry.
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const std::string& remote : remotes) {
    if (!remote.empty() && seen.insert(remote).second) wanted.push_back(remote);
  }
  Mutex mu;
  std::map<std::string, std::string> answer;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < wanted.size(); i = next++) {
      const std::string& remote = wanted[i];
      std::string key = images::imageKey(remote);
      if (!images_->has(key)) {
        auto fetched = images_->Fetch(root_, remote);
        if (!fetched) continue;  // a failed picture is left out
      }
      MutexLock lock(mu);
      answer.emplace(remote, std::move(key));
    }
  };
  // The calling thread is one of the workers.
  TaskGroup helpers;
  if (!wanted.empty()) runWithHelpers(helpers, std::min(wanted.size(), size_t(kImageKeyWorkers)) - 1, work);
  return answer;
}

std::map<std::string, std::string> App::ImageKeysFast(const std::vector<std::string>& remotes) const {
  std::map<std::string, std::string> answer;
  for (const std::string& remote : remotes) {
    if (remote.empty()) continue;
    if (auto key = images_->CachedKey(remote)) answer.emplace(remote, std::move(*key));
  }
  return answer;
}

ImageKeyFetcher App::imageKeyFetcher() {
  return [this](const Context& ctx, const std::string& remote) { return images_->Fetch(ctx, remote); };
}

}  // namespace pelora::app
