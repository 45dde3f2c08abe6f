/*
 * Builds and sends at most one toast per batch of stories. The notifier first picks a story and
 * must then grant a permit. The words pass through optional hooks with built-in fallbacks, and a
 * failed send is logged rather than returned.
 */
#include "notify/notify.h"

#include "core/log.h"

namespace pelora::notify {

std::string toastFallback(std::string_view lang) {
  return std::string(lang == "fa" ? kFallbackBodyPersian : kFallbackBodyEnglish);
}

bool persianNotifications(const Settings& settings) {
  return settings.lang == "fa" && settings.translateNews;
}

void maybeNotify(Notifier& notifications, const std::vector<Article>& stories, const NotifyHooks& hooks) {
  std::optional<Article> story = notifications.choose(stories);
  if (!story) return;
  if (!notifications.allow()) return;

  const std::string summary = shortenSummary(story->summary);
  NotificationCopy copy =
      hooks.notificationCopy ? hooks.notificationCopy(story->title, summary) : NotificationCopy{story->title, summary};
  // An empty summary, whether it came from the story or from the copy hook, is replaced by the
  // hook's fallback body, or the English one when that hook is empty.
  if (copy.summary.empty()) copy.summary = hooks.toastFallback ? hooks.toastFallback() : toastFallback("en");

  Toast toast;
  toast.title = std::move(copy.title);
  toast.message = std::move(copy.summary);
  if (hooks.cachedImageKey && !story->image.empty()) toast.imageKey = hooks.cachedImageKey(story->image);
  toast.imageURL = story->image;
  toast.link = story->link;
  if (!hooks.sendToast) return;
  if (auto sent = hooks.sendToast(toast); !sent) {
    logf("peloranews: notification for {} failed: {}", quoteText(story->title), sent.error().message);
  }
}

}  // namespace pelora::notify
