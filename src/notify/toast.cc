#include "notify/toast.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace pelora::notify {

namespace fs = std::filesystem;

namespace {

// The freedesktop sound name closest to the default notification sound.
constexpr char kSound[] = "message-new-instant";

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// True when the service reads the body as markup, so story text must be
// escaped to show as written.
bool serverReadsMarkup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// True when the error says the service that was met first is not there any
// more.
bool serviceGone(const GError* error) {
  return error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED));
}

std::string escapeMarkup(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> escaped(g_markup_escape_text(text.c_str(), -1), &g_free);
  return escaped.get();
}

// The title is shown on one line.
std::string oneLine(std::string title) {
  for (char& c : title) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return title;
}

}  // namespace

std::string exeDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return ".";
  return self.parent_path().string();
}

std::string defaultIconPath() {
  const fs::path icon = fs::path(exeDir()) / ".." / "share/icons/hicolor/256x256/apps" / "pelora-news.png";
  return icon.lexically_normal().string();
}

std::string toastFolder() {
  return joinPath(privateFolderPath(), "toast");
}

std::string pictureExtension(std::string_view bytes) {
  if (bytes.starts_with("\xff\xd8\xff")) return ".jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ".png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ".gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ".webp";
  return {};
}

std::string toastImage(const std::string& key, const std::string& remote, const std::string& folder,
                       const ImageReader& readImage) {
  if (key.empty() || remote.empty() || !readImage) return {};
  // The key names a file: letters and digits only.
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  }
  if (!makePrivateFolder(folder)) return {};
  std::optional<std::string> bytes = readImage(key);
  if (!bytes) return {};
  const std::string extension = pictureExtension(*bytes);
  if (extension.empty()) return {};
  // mkstemp creates the file new (O_EXCL), so a name planted beforehand is
  // never opened; rename then replaces whatever has the final name, a link
  // included, without following it.
  std::string temporary = joinPath(folder, "." + key + ".XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return {};
  std::string_view left = *bytes;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left.remove_prefix(size_t(n));
  }
  const bool written = ::close(fd) == 0 && left.empty();
  const std::string path = joinPath(folder, key + extension);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  return path;
}

Toaster::Toaster(ToasterOptions options) : options_(std::move(options)) {}

Result<void> Toaster::initToaster() {
  MutexLock lock(mu_);
  if (toasterReady_) return {};
  const std::string icon = options_.iconPath.empty() ? defaultIconPath() : options_.iconPath;
  std::string iconNote;
  if (std::error_code ec; !fs::exists(icon, ec)) iconNote = "icon not found at " + icon;
  if (!notify_init(std::string(kDisplayName).c_str())) {
    return fail("registering " + std::string(kDesktopEntry) + " with the notification service: notify_init failed" +
                (iconNote.empty() ? "" : " (" + iconNote + ")"));
  }
  toasterReady_ = true;
  if (!iconNote.empty()) logf("peloranews: toast registered, but {}", iconNote);
  return {};
}

Result<void> Toaster::sendToast(const Toast& toast) {
  if (auto ready = initToaster(); !ready) return ready;
  const std::string folder = options_.toastDir.empty() ? toastFolder() : options_.toastDir;
  const std::string image = toastImage(toast.imageKey, toast.imageURL, folder, options_.readImage);
  std::string body = toast.message;
  if (body.empty()) body = toastFallback(options_.lang ? options_.lang() : std::string());

  const std::string icon = options_.iconPath.empty() ? defaultIconPath() : options_.iconPath;
  std::error_code ec;
  const std::string appIcon = fs::exists(icon, ec) ? icon : std::string(kDesktopEntry);

  MutexLock lock(sendMu_);
  if (serverReadsMarkup()) body = escapeMarkup(body);
  std::unique_ptr<NotifyNotification, GObjectUnref> note(
      notify_notification_new(oneLine(toast.title).c_str(), body.c_str(), appIcon.c_str()));
  notify_notification_set_app_name(note.get(), std::string(kDisplayName).c_str());
  notify_notification_set_hint_string(note.get(), "desktop-entry", std::string(kDesktopEntry).c_str());
  notify_notification_set_hint_string(note.get(), "sound-name", kSound);
  // The hint takes a file:// address: a service that keeps to the rules reads
  // a bare path as the name of a themed icon and shows no picture.
  if (!image.empty()) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(image.c_str(), nullptr, nullptr), &g_free);
    if (uri) notify_notification_set_hint_string(note.get(), "image-path", uri.get());
  }
  notify_notification_set_timeout(note.get(), NOTIFY_EXPIRES_DEFAULT);

  GError* raw = nullptr;
  bool shown = notify_notification_show(note.get(), &raw);
  if (!shown && serviceGone(raw)) {
    // libnotify keeps talking to the service it met first; when that one has
    // gone (a restarted daemon), start over and try its successor once.
    g_clear_error(&raw);
    notify_uninit();
    notify_init(std::string(kDisplayName).c_str());
    shown = notify_notification_show(note.get(), &raw);
  }
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!shown) {
    // The service's own words, without GDBus's "GDBus.Error:NAME: " prefix.
    if (error) g_dbus_error_strip_remote_error(error.get());
    return fail("the notification service refused the notification: " +
                std::string(error ? error->message : "no answer"));
  }
  return {};
}

std::string Toaster::NotifyTest(const Toast& toast) {
  if (auto sent = sendToast(toast); !sent) {
    logf("peloranews: test notification failed: {}", sent.error().message);
    return sent.error().message;
  }
  return {};
}

}  // namespace pelora::notify
