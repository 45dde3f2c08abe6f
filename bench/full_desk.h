// Stored desks as full as the store keeps them, for the benchmarks that load
// them: sixteen sources of forty stories each; one story in five repeats a
// headline of another source, one in three has a picture.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/time.h"
#include "news/finish.h"

namespace pelora::bench {

inline std::vector<Article> fullDesk(const std::string& desk, Time now) {
  std::vector<Article> out;
  for (int s = 0; s < 16; ++s) {
    for (int i = 0; i < 40; ++i) {
      Article a;
      const int story = (i % 5 == 0) ? i : s * 100 + i;
      a.title = "Officials report developments in story number " + std::to_string(story) + " across the region";
      a.id = news::storyIDOfTitle(a.title);
      a.link = "https://outlet" + std::to_string(s) + ".example/news/" + std::to_string(story);
      a.source = "Outlet " + std::to_string(s);
      a.sourceId = s == 15 ? "gnews." + desk : "outlet" + std::to_string(s);
      a.summary = "A summary of the story that runs for a sentence or two, as feeds usually give it.";
      if (i % 3 == 0) {
        a.image = "https://img.example/" + std::to_string(story) + ".jpg";
        a.hasImage = true;
      }
      a.published = now - std::chrono::minutes(i * 7 + s);
      a.category = desk;
      out.push_back(std::move(a));
    }
  }
  return out;
}

inline std::vector<FeedStatus> fullDeskStatus() {
  std::vector<FeedStatus> out;
  for (int s = 0; s < 16; ++s)
    out.push_back({"outlet" + std::to_string(s), "Outlet " + std::to_string(s), true, 40, "", 300});
  return out;
}

}  // namespace pelora::bench
