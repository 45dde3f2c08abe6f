// The translation methods as the page calls them through the bridge: Persian
// from the providers, the cache file in the data folder, and the same answers
// from that file after a restart with the network gone.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bridge.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"
#include "translate/test_providers.h"

namespace pelora::app {
namespace {

TEST(TranslateMethods, AnswerThroughTheBridgeAndFromTheCacheAfterARestart) {
  testing::TempFolder folder("pelora-app");
  const std::string batchArgs = R"([["Ministers meet in Geneva","tiny"],"fa"])";
  const std::string readerArgs =
      R"(["Storm hits the coast tonight","","<p>The first paragraph of the story.</p>","fa"])";
  const std::string batchWant = R"(["fa:Ministers meet in Geneva","tiny"])";
  const std::string readerWant =
      R"({"title":"fa:Storm hits the coast tonight","description":"","body":"<p>fa:The first paragraph of the story.</p>",)"
      R"("bodyChunks":1,"bodyDone":1,"bodyCached":true})";
  {
    auto providers = std::make_shared<translate::testing::FakeProviders>();
    App app(AppOptions{.dataDir = folder.str(), .client = providers});
    Bridge bridge(app);
    auto batch = bridge.call("TranslateBatch", batchArgs);
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(batch.body, batchWant);
    EXPECT_EQ(bridge.call("TranslateReader", readerArgs).body, readerWant);
    EXPECT_EQ(bridge.call("TranslateArticle", R"(["<p>The first paragraph of the story.</p>","en"])").body,
              R"("<p>The first paragraph of the story.</p>")");
    EXPECT_EQ(providers->asked().size(), 3u);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file("translate.json")));

  auto offline = std::make_shared<testing::FakeHttpClient>();  // answers every request with an error
  App restarted(AppOptions{.dataDir = folder.str(), .client = offline});
  Bridge bridge(restarted);
  EXPECT_EQ(bridge.call("TranslateBatch", batchArgs).body, batchWant);
  EXPECT_EQ(bridge.call("TranslateReader", readerArgs).body, readerWant);
  EXPECT_TRUE(offline->requests().empty());
}

}  // namespace
}  // namespace pelora::app
