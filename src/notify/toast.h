// Delivery of one notification as a freedesktop desktop notification
// (libnotify): the program registers once under its name, copies the story's
// cached picture into the "toast" folder of its private folder for the image
// hint, and pushes the notification to the desktop's notification service.
// Also the test notification behind the settings panel's button. Safe for
// concurrent use: registration runs once under a lock, and sends are
// serialised because libnotify keeps unguarded global state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/mutex.h"
#include "notify/notify.h"

namespace pelora::notify {

// The program's identity towards the desktop.
inline constexpr std::string_view kDesktopEntry = "pelora-news";  // the .desktop file and icon name
inline constexpr std::string_view kDisplayName = "PeloraNews";    // the sender the service shows

// The bytes of a cached picture by its image key, or nothing.
using ImageReader = std::function<std::optional<std::string>(const std::string& key)>;

struct ToasterOptions {
  ImageReader readImage;              // empty: no pictures
  std::function<std::string()> lang;  // the stored interface language; empty: English
  std::string toastDir;               // empty: toastFolder()
  std::string iconPath;               // empty: defaultIconPath()
};

class Toaster {
 public:
  explicit Toaster(ToasterOptions options = {});

  // Registers on first use (`toasterReady`), then shows one notification
  // with `toast.message` as body (the fallback body when it is empty) and the
  // cached picture, when there is one, as its image.
  Result<void> sendToast(const Toast& toast) EXCLUDES(mu_, sendMu_);

  // sendToast outside the rate policy: empty text on success, else the
  // error's text (also logged).
  std::string NotifyTest(const Toast& toast) EXCLUDES(mu_, sendMu_);

 private:
  Result<void> initToaster() EXCLUDES(mu_);

  const ToasterOptions options_;
  Mutex mu_;
  bool toasterReady_ GUARDED_BY(mu_) = false;
  Mutex sendMu_;  // libnotify's globals are not thread-safe
};

// The folder of the running executable, or "." when it cannot be told.
std::string exeDir();
// The program's icon as installed beside the executable
// (../share/icons/hicolor/256x256/apps/pelora-news.png).
std::string defaultIconPath();
// The program's private folder (core/private_folder.h) joined with "toast":
// no other local user can plant files or links there.
std::string toastFolder();

// The file extension of a picture by its first bytes: ".jpg", ".png", ".gif"
// or ".webp"; empty text for anything else.
std::string pictureExtension(std::string_view bytes);

// Copies the cached picture `key` into `folder` (made private first) as key
// plus the extension of its real format and answers its path. The bytes are
// written to a new file of a unique name and renamed into place, so nothing
// already in the folder is written through. Empty when the key or address is
// empty, the key is not a plain name, the folder cannot be made private, the
// cache does not hold the picture, its format is not a picture format, or the
// write fails.
std::string toastImage(const std::string& key, const std::string& remote, const std::string& folder,
                       const ImageReader& readImage);

}  // namespace pelora::notify
