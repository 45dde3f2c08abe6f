/*
 * Table tests that pin the exact-prefix rule of hasPrefixHTTP and the way refererForURL keeps only
 * the part before the path.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace pelora::net {
namespace {

TEST(HasPrefixHTTP, ExactLowerCaseSchemesOnly) {
  EXPECT_TRUE(hasPrefixHTTP("http://a.example/"));
  EXPECT_TRUE(hasPrefixHTTP("https://a.example"));
  // Matching is case-sensitive and starts at the first byte, so capitals fail and so does a
  // leading space.
  EXPECT_FALSE(hasPrefixHTTP("HTTPS://a.example/"));
  EXPECT_FALSE(hasPrefixHTTP("ftp://a.example/"));
  EXPECT_FALSE(hasPrefixHTTP(" https://a.example/"));
  EXPECT_FALSE(hasPrefixHTTP(""));
}

TEST(RefererForURL, HttpsAndWhatFollowsTheSchemeUpToThePath) {
  struct Case {
    const char* address;
    const char* referer;
  } cases[] = {
      {"https://news.example/world/story?id=1", "https://news.example"},
      {"http://news.example", "https://news.example"},
      {"http://news.example/a/b", "https://news.example"},
      {"https://user:pw@news.example:8443/a", "https://user:pw@news.example:8443"},
      {"https://news.example?q=a/b", "https://news.example?q=a"},
      {"https://news.example?x=1", "https://news.example?x=1"},  // no "/": the whole rest
      {"https:///odd/path", "https:///odd/path"},                // the first "/" at the very start keeps the rest
      {"ftp://files.example/x.gif", "https://files.example"},
      {"news.example/a/b", ""},
      {"", ""},
  };
  // Streaming the address names the failing case in the report. A query that contains "/" is cut
  // at that slash, just as a path is.
  for (const Case& c : cases) EXPECT_EQ(refererForURL(c.address), c.referer) << c.address;
}

}  // namespace
}  // namespace pelora::net
