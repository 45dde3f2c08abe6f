// Notifications delivered to real notification services on a private session
// bus: dunst reads back what was shown; a service that refuses makes the test
// notification answer with the refusal's text.
#include <mutex>

#include <gtest/gtest.h>

#include "notify/toast.h"
#include "testing/desktop_session.h"
#include "testing/temp_folder.h"

namespace pelora::notify {
namespace {

// A 2 by 2 red PNG picture.
constexpr unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0xcf, 0xc4, 0x04, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1a, 0x56, 0x03, 0x4d,
    0x18, 0x78, 0x9f, 0x86, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Built from a pointer and a size, so the string keeps the array's full length instead of ending
// at the first zero byte.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

TEST(ToastDelivery, DunstShowsSummaryBodyAndThePictureCopiedFromTheCache) {
  PELORA_REQUIRE_DESKTOP();
  testing::Dunst dunst;
  ASSERT_TRUE(dunst.ready());
  testing::TempFolder tmp;
  std::string lang = "en";
  // The reader knows only the key "abc". The lang function reads the local variable at send time,
  // so changing it between sends changes the fallback language.
  Toaster toaster({.readImage = [](const std::string& key) -> std::optional<std::string> {
                     if (key == "abc") return kPng;
                     return std::nullopt;
                   },
                   .lang = [&] { return lang; },
                   .toastDir = tmp.file("PeloraNews/toast"),
                   .iconPath = {}});

  // The newline in the title is expected to become a space. The ampersand and angle brackets in
  // the body are expected to show as written, escaped when the service reads markup.
  auto sent = toaster.sendToast(Toast{"Quake\nhits the coast", "Tremors & aftershocks <felt> inland", "abc",
                                      "https://x/p.PNG?w=1", "https://x/s"});
  ASSERT_TRUE(sent) << sent.error().message;
  lang = "fa";
  // Key "missing" yields no bytes, so no picture is sent. The empty message takes the fallback
  // body in "fa", set just before.
  ASSERT_TRUE(toaster.sendToast(Toast{"No summary", "", "missing", "https://x/q.jpg", "https://x/t"}));

  std::vector<testing::Dunst::Shown> shown;
  ASSERT_TRUE(testing::pumpUntil([&] { return (shown = dunst.history()).size() == 2; }));
  // The history lists newest first, so index 1 holds the first toast.
  const auto& first = shown[1];  // newest first
  EXPECT_EQ(first.appName, "PeloraNews");
  EXPECT_EQ(first.summary, "Quake hits the coast");
  EXPECT_EQ(first.body, "Tremors & aftershocks <felt> inland");
  // The file name takes its extension from the picture's bytes and lands in the configured toast
  // folder.
  EXPECT_EQ(first.iconPath, tmp.file("PeloraNews/toast") + "/abc.png");
  EXPECT_EQ(testing::readWhole(first.iconPath), kPng);
  const auto& second = shown[0];
  EXPECT_EQ(second.summary, "No summary");
  EXPECT_EQ(second.body, kFallbackBodyPersian);
}

TEST(ToastDelivery, NotifyTestAnswersTheServicesRefusalAsText) {
  PELORA_REQUIRE_DESKTOP();
  testing::RefusingNotifications refuser("notifications are switched off");
  Toaster toaster;
  ::testing::internal::CaptureStderr();
  // Default options give no reader, so no picture is sent. The refusal text comes back as the
  // answer and is also logged.
  const std::string answer = toaster.NotifyTest(Toast{"Pelora News", "hint", "", "", "https://example.com/"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "the notification service refused the notification: notifications are switched off");
  EXPECT_NE(log.find("peloranews: test notification failed: " + answer), std::string::npos) << log;
}

// A service that notes the picture hint of every notification, then refuses it.
class HintRecorder : public testing::RefusingNotifications {
 public:
  HintRecorder() : RefusingNotifications("noted") {}
  // Stops the service in the derived destructor, before mu_ and imagePath_ are destroyed, so an
  // onCall still running cannot touch them afterwards.
  ~HintRecorder() override { stopService(); }
  std::string imagePath() const {
    std::lock_guard lock(mu_);
    return imagePath_;
  }

 protected:
  void onCall(const std::string& sender, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation) override {
    if (method == "Notify") {
      // In the freedesktop Notify call, child 6 is the hints dictionary.
      GVariant* hints = g_variant_get_child_value(parameters, 6);
      const char* path = nullptr;
      // "&s" borrows the string inside hints without copying, so it is copied into imagePath_
      // before hints is released.
      if (g_variant_lookup(hints, "image-path", "&s", &path)) {
        std::lock_guard lock(mu_);
        imagePath_ = path;
      }
      g_variant_unref(hints);
    }
    // Forwarding lets the base class still refuse the call, which is why sendToast is expected to
    // fail.
    RefusingNotifications::onCall(sender, method, parameters, invocation);
  }

 private:
  mutable std::mutex mu_;
  std::string imagePath_;
};

TEST(ToastDelivery, ThePictureGoesToTheServiceAsAFileAddress) {
  PELORA_REQUIRE_DESKTOP();
  HintRecorder service;
  testing::TempFolder tmp;
  Toaster toaster({.readImage = [](const std::string&) -> std::optional<std::string> { return kPng; },
                   .lang = {},
                   .toastDir = tmp.file("toast"),
                   .iconPath = {}});
  // Refused by this service, but its picture hint was sent.
  EXPECT_FALSE(toaster.sendToast(Toast{"Quake", "Tremors", "abc", "https://x/p.jpg", "https://x/s"}));
  EXPECT_EQ(service.imagePath(), "file://" + tmp.file("toast") + "/abc.png");
}

}  // namespace
}  // namespace pelora::notify
