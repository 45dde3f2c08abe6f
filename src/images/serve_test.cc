/*
 * Runs serveImage against a real ImageCache in a temporary folder, with keys obtained from Put,
 * and checks imageContentType on hand-made leading bytes.
 */
#include "images/serve.h"

#include <gtest/gtest.h>

#include "images/image_key.h"
#include "images/test_pictures.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::images {
namespace {

class ServeImageTest : public ::testing::Test {
 protected:
  pelora::testing::TempFolder folder_{"pelora-serve"};
  // Declared after folder_, so the folder exists before the cache is built from its path.
  ImageCache cache_{ImageCacheOptions{folder_.file("images"), std::make_shared<pelora::testing::FakeHttpClient>()}};
};

TEST_F(ServeImageTest, AStoredPictureIsServedWithItsTypeAndAYearLongCacheHeader) {
  const std::string jpeg = testing::encodeJpeg(testing::photo(64, 48));
  auto key = cache_.Put("https://images.example/a.jpg", jpeg);
  ASSERT_TRUE(key);
  // All three path forms reduce to the same key.
  for (const std::string& path : {"/img/" + *key, "img/" + *key, "/img/img/" + *key}) {
    ImageAnswer got = serveImage(cache_, path, false);
    EXPECT_EQ(got.status, 200) << path;
    EXPECT_EQ(got.contentType, "image/jpeg");
    EXPECT_EQ(got.cacheControl, "public, max-age=31536000, immutable");
    EXPECT_EQ(got.contentLength, jpeg.size());
    EXPECT_EQ(got.body, jpeg);
  }
  ImageAnswer head = serveImage(cache_, "/img/" + *key, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.contentType, "image/jpeg");
  EXPECT_EQ(head.contentLength, jpeg.size());
  // HEAD keeps the picture's length but carries no bytes.
  EXPECT_TRUE(head.body.empty());
}

TEST_F(ServeImageTest, MissesAreBodilessAndNeverKept) {
  auto key = cache_.Put("https://images.example/b.gif", "GIF89a....");
  ASSERT_TRUE(key);
  // Near misses of a stored key: upper-cased, first character dropped, and the key of an address
  // never stored; each is expected to miss, as are paths outside /img/, whose whole text becomes
  // the key.
  std::string upper = *key;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& path : {"/img/" + upper, "/img/" + key->substr(1), "/img/" + imageKey("https://never/x.jpg"),
                                  std::string("/favicon.ico"), std::string("/img/../index.json"), std::string("/")}) {
    ImageAnswer got = serveImage(cache_, path, false);
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.contentType, "image/gif");
    EXPECT_EQ(got.cacheControl, "no-store");
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.contentLength, 0u);
  }
  // These reduce to an empty key, which gets the plain-text 404 rather than the image miss.
  for (const std::string& path : {std::string("/img/"), std::string("img/"), std::string("")}) {
    ImageAnswer got = serveImage(cache_, path, false);
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(got.body, "404 page not found\n");
    EXPECT_TRUE(got.cacheControl.empty());
  }
}

TEST(ImageContentType, IsReadFromTheFirstBytes) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes that a C string would stop at, and the split literals
  // stop the hex escape before them from swallowing the letter f. Most types are paired with input
  // one byte short, or with other bytes at the checked offset.
  struct Case {
    std::string bytes;
    const char* type;
  } cases[] = {
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"\xff\xd8\xff"s, "application/octet-stream"},  // too short
      {"\x89PNG\r\n\x1a\n\x00"s, "image/png"},
      {"\x89PNG\r\n\x1a\n"s, "application/octet-stream"},
      {"GIF89"s, "image/gif"},
      {"GIF8"s, "application/octet-stream"},
      {"RIFF\x10\x00\x00\x00WEBPV"s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEf"s, "application/octet-stream"},
      {"\x00\x00\x01\x00\x01"s, "image/x-icon"},
      {"\x00\x00\x00\x1c"
       "ftypavif\x00"s,
       "image/avif"},
      {"\x00\x00\x00\x1c"
       "ftypavis\x00"s,
       "image/avif"},
      {"\x00\x00\x00\x1c"
       "ftypheic\x00"s,
       "application/octet-stream"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, "application/octet-stream"},
      {""s, "application/octet-stream"},
  };
  // The size is streamed instead of the bytes, which hold zeros and unprintable values.
  for (const Case& c : cases) EXPECT_STREQ(imageContentType(c.bytes), c.type) << c.bytes.size();
}

TEST_F(ServeImageTest, StoredWebpAndSvgKeepTheirOwnTypes) {
  auto webp = cache_.Put("https://images.example/c.webp", testing::webpOf(2048));
  auto svg = cache_.Put("https://images.example/d.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
  ASSERT_TRUE(webp && svg);
  EXPECT_EQ(serveImage(cache_, "/img/" + *webp, false).contentType, "image/webp");
  // No rule recognises SVG, so a stored SVG is served as octet-stream.
  EXPECT_EQ(serveImage(cache_, "/img/" + *svg, false).contentType, "application/octet-stream");
}

}  // namespace
}  // namespace pelora::images
