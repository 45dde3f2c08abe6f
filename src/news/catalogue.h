// The compiled-in catalogue: 43 outlet sources and 13 desks, each desk's
// expansion into the sources actually fetched (its Google News source last),
// and the Google News address builder. Built once at start-up, read-only
// afterwards; safe to read from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "net/url.h"

namespace pelora::news {

struct Catalogue {
  std::map<std::string, SourceRef> sources;  // outlet sources by ID
  std::vector<Category> categories;          // in Order; each with its Sources expanded
};

// The catalogue, built on first use.
const Catalogue& catalogue();

// The desk with exactly this ID, or nullptr.
const Category* findCategory(std::string_view id);

// The desk's sources: its Feeds in order (unknown and repeated IDs skipped),
// then one Google News source when the desk has a topic or a search query.
std::vector<SourceRef> expand(const Category& desk, const std::map<std::string, SourceRef>& sources);

// The desk's sources as expanded at start-up (desks built at run time, such as
// the search desk, carry their own Sources).
inline const std::vector<SourceRef>& expand(const Category& desk) {
  return desk.sources;
}

// A Google News feed address: a search feed when `query` is set (with
// " when:" and the window appended when `when` is set), else a topic feed.
std::string gnewsURL(std::string_view section, std::string_view query, std::string_view when);

// The desk of a Google News search, built on the spot: ID "search", one
// source "gnews.search" ("Google News", the search feed of `query` over the
// last two days).
Category searchDesk(std::string_view query);

// Query components are escaped by net's queryEscape.
using net::queryEscape;

}  // namespace pelora::news
