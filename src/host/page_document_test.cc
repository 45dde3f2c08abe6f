// The served document: the saved first screen written in only when it is the
// page's own kind of markup in the start's language and theme; the root's
// classes.
#include "host/page_document.h"

#include <gtest/gtest.h>

#include "host/assets.h"

namespace pelora::host {
namespace {

// Start-up records a snapshot must match: the English default and a Persian, ocean-themed one.
constexpr char kBootEnglish[] = R"({"settings":{"lang":"en","theme":"pelora"}})";
constexpr char kBootPersianOcean[] = R"({"settings":{"lang":"fa","theme":"ocean"}})";
// Quotes are backslash-escaped because the card is pasted inside the snapshot's JSON view string.
constexpr char kCard[] = R"(<section class=\"sec\"><article class=\"card\" data-open=\"s1\">Harbour</article></section>)";

// Builds the snapshot by plain concatenation, so `view` must already be JSON-escaped. The sub
// holds "<" and ">" to show that heading text gets escaped.
std::string snapshot(std::string_view view, std::string_view lang = "en", std::string_view theme = "pelora") {
  return std::string(R"({"view":")") + std::string(view) + R"(","lang":")" + std::string(lang) +
         R"(","theme":")" + std::string(theme) +
         R"(","title":"Home","sub":"24 <stories>","note":"Saved copy from 10:32","accent":"primary"})";
}

// The embedded index the hosts serve, found under the root path.
std::string_view index() {
  return findAsset("/")->bytes;
}

TEST(PageDocument, WritesThePagesFirstScreenLabelledAsTheSavedCopy) {
  // PageStart's fields in order: no root class, the start-up record, and the snapshot.
  const std::string doc = pageDocument(index(), {"", kBootEnglish, snapshot(kCard)});
  EXPECT_NE(doc.find(R"(<div class="view first-screen" id="view"><section class="sec"><article class="card")"),
            std::string::npos);
  EXPECT_NE(doc.find(R"(<div class="head-note" id="headNote"><span>Saved copy from 10:32</span></div>)"),
            std::string::npos);
  EXPECT_NE(doc.find(R"(<div class="head-sub" id="headSub">24 &lt;stories&gt;</div>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<html lang="en" data-theme="pelora" class="booting first-screen">)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<body data-theme="pelora" data-accent="primary">)"), std::string::npos);

  // Persian also adds dir="rtl" to the body, after the theme.
  const std::string persian =
      pageDocument(index(), {"", kBootPersianOcean, snapshot(kCard, "fa", "ocean")});
  EXPECT_NE(persian.find(R"(<html lang="fa" data-theme="ocean" class="booting first-screen">)"), std::string::npos);
  EXPECT_NE(persian.find(R"(<body data-theme="ocean" dir="rtl" data-accent="primary">)"), std::string::npos);
}

TEST(PageDocument, LeavesOutAFirstScreenThatIsNotThePagesOwnOrNotForThisStart) {
  // `why` names the failing case in the test output.
  const struct {
    const char* why;
    std::string boot;
    std::string shot;
  } cases[] = {
      {"a script", kBootEnglish, snapshot(R"(<p>a</p><SCRIPT>alert(1)</SCRIPT>)")},
      {"an event handler", kBootEnglish, snapshot(R"(<img src=x onerror=\"alert(1)\">)")},
      {"a handler after a slash", kBootEnglish, snapshot(R"(<img/onload = \"alert(1)\">)")},
      {"a frame", kBootEnglish, snapshot(R"(<iframe src=\"https://example.com\"></iframe>)")},
      {"a script address", kBootEnglish, snapshot(R"(<a href=\"javascript:alert(1)\">x</a>)")},
      {"another language", kBootEnglish, snapshot(kCard, "fa")},
      {"another theme", kBootEnglish, snapshot(kCard, "en", "light")},
      {"not JSON", kBootEnglish, "{view:"},
      {"no view", kBootEnglish, R"({"lang":"en","theme":"pelora"})"},
  };
  // Every refused case must leave the index exactly as it was, byte for byte.
  for (const auto& c : cases) {
    EXPECT_EQ(pageDocument(index(), {"", c.boot, c.shot}), std::string(index())) << c.why;
  }
  // Words that merely begin with "on" are the page's own text.
  EXPECT_NE(pageDocument(index(), {"", kBootEnglish, snapshot(R"(<p class=\"x\">online only</p>)")}),
            std::string(index()));
}

TEST(PageDocument, MarksTheRootWithAPlainClassOnly) {
  // With no record and no snapshot, only the class is written.
  EXPECT_NE(pageDocument(index(), {"flat", "", ""}).find(R"(class="booting flat")"), std::string::npos);
  // A class holding a quote and an attribute fails plainName and is dropped whole rather than
  // escaped.
  EXPECT_EQ(pageDocument(index(), {"a\" onload=\"x", "", ""}), std::string(index()));
}

}  // namespace
}  // namespace pelora::host
