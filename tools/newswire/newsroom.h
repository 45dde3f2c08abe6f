// The newsroom of the simulated world: deterministic stories for every feed
// (headline, summary, body paragraphs, picture, publication time), a backlog
// before the world started and new stories at a steady pace afterwards.
// Stateless apart from its start time; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace pelora::newswire {

enum class Theme { world, war, tech, ai, science, business, sports, health, paper };
enum class Format { rss, atom, rdf, arxiv, googleNews };
enum class PictureStyle { none, mediaContent, mediaThumbnail, enclosure, descriptionImg, encodedImg };

// One feed of the world, and the publisher behind its stories.
struct FeedDef {
  std::string key;        // story key: the source ID, "gn-<desk>" or "gq-<hash>"
  std::string publisher;  // display name; per story for Google News feeds
  std::string site;       // scheme and host of links and pictures, e.g. "https://www.example.com"
  std::string feedUrl;    // the address the feed is served at
  Theme theme = Theme::world;
  Format format = Format::rss;
  PictureStyle pictures = PictureStyle::mediaContent;
  size_t items = 20;  // stories per document
  std::string query;  // words of a search feed
};

struct Story {
  std::string key;
  int64_t n = 0;
  uint64_t seed = 0;
  std::string title;
  std::string summary;
  std::vector<std::string> paragraphs;
  std::vector<std::string> authors;
  Time published;
  std::string publisher;
  std::string site;
  std::string link;
  std::string picture;  // empty when the feed carries none
};

using Millis = std::chrono::milliseconds;

// 64-bit FNV-1a, then mixed; the world's only source of "randomness".
uint64_t hashOf(std::string_view text, uint64_t salt = 0);

class Newsroom {
 public:
  explicit Newsroom(Time start) : start_(start) {}

  Time start() const { return start_; }
  // Story `n` of a feed: n <= 0 is the backlog before the start, n >= 1 the
  // stories that appear one per `every` after it.
  Story story(const FeedDef& feed, int64_t n, Millis every) const;
  // When story `n` of the feed is published.
  Time publishedAt(const FeedDef& feed, int64_t n, Millis every) const;
  // The newest `count` stories published at or before `now`, newest first.
  std::vector<Story> latest(const FeedDef& feed, Time now, Millis every, size_t count) const;
  // A story told by another publisher (the Google News feeds' own items).
  Story wireStory(const FeedDef& feed, int64_t n, Millis every) const;

 private:
  Time start_;
};

// Publishers outside the catalogue that Google News items cite.
struct Publisher {
  const char* name;
  const char* site;
};
const std::vector<Publisher>& wirePublishers();

// "Tue, 05 Mar 2024 14:30:00 GMT" (or "+0000" with `numericZone`).
std::string httpDate(Time t, bool numericZone = false);
// Lower-case words joined by hyphens, at most 60 bytes.
std::string slugOf(std::string_view title);
// XML/HTML text escaping (&, <, >, ").
std::string escapeXml(std::string_view text);

}  // namespace pelora::newswire
