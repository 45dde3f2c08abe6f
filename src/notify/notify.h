// Raising one notification for a batch of fresh stories (`maybeNotify`): the
// policy chooses a story and takes a permit, the summary is shortened, the
// copy is put into the reader's language, the picture is taken only when the
// image cache already holds it, and delivery failures become one log line.
// Runs on the caller's thread (the poller's, or the refresh task's) and
// returns once delivery has ended; no lock is held while it translates or
// delivers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "notify/policy.h"

namespace pelora::notify {

// The words of one notification.
struct NotificationCopy {
  std::string title;
  std::string summary;
};

// What a notification hands to delivery.
struct Toast {
  std::string title;
  std::string message;
  std::string imageKey;  // empty: no cached picture
  std::string imageURL;
  std::string link;
};

// What maybeNotify reaches outside the policy; every hook may be empty.
struct NotifyHooks {
  // The copy in the reader's language (translation plugs in here); empty:
  // the words as they came.
  std::function<NotificationCopy(const std::string& title, const std::string& summary)> notificationCopy;
  // The body of a story without summary; empty: the English one.
  std::function<std::string()> toastFallback;
  // The image key of a picture the image cache already holds, or empty text.
  std::function<std::string(const std::string& remote)> cachedImageKey;
  // Delivery; empty: nothing is shown.
  std::function<Result<void>(const Toast&)> sendToast;
};

inline constexpr std::string_view kFallbackBodyEnglish = "Open Pelora News for the full story.";
inline constexpr std::string_view kFallbackBodyPersian = "برای خواندن کامل خبر، برنامه را باز کنید.";

// The body for a story without summary in the interface language `lang`.
std::string toastFallback(std::string_view lang);

// True when notifications are written in Persian: interface "fa" with news
// translation on.
bool persianNotifications(const Settings& settings);

void maybeNotify(Notifier& notifications, const std::vector<Article>& stories, const NotifyHooks& hooks);

}  // namespace pelora::notify
