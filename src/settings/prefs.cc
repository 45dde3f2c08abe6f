// The preference store: loading with repairs, where each part of the file
// that cannot be read falls back alone and the file is kept aside as
// ".corrupt"; validation of the values the page sends as text; whole-file
// saves. Changes hold the write lock only for the change; the file is
// written after it is released, one save at a time.
#include "settings/prefs.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace pelora::settings {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Prefs::State defaultState() {
  Prefs::State state;
  state.settings = defaultSettings();
  return state;
}

using BoolField = bool Settings::*;

// The boolean settings that take "true" and nothing else as true.
BoolField plainBool(std::string_view key) {
  if (key == "showImages") return &Settings::showImages;
  if (key == "dataSaver") return &Settings::dataSaver;
  if (key == "compactCards") return &Settings::compactCards;
  if (key == "openLinksInside") return &Settings::openLinksInside;
  if (key == "translateNews") return &Settings::translateNews;
  if (key == "autoRefresh") return &Settings::autoRefresh;
  return nullptr;
}

// Every ASCII digit of `value` in order, the rest skipped; 0 when there is no
// digit or when the number does not fit an int (an overflowing number is not
// a valid interval).
int digitsOnly(std::string_view value) {
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') continue;
    n = n * 10 + (c - '0');
    if (n > std::numeric_limits<int>::max()) return 0;
  }
  return static_cast<int>(n);
}

// Decodes the file over the defaults in `state`. A file that is not JSON,
// or whose top level is neither an object nor null, fails. In an object,
// each part that cannot be read falls back alone: a setting keeps its
// default, a saved story or read mark is left out, a whole section of the
// wrong type stays empty or at its defaults; the parts are named in
// `unreadable`.
Result<void> decodeState(std::string_view text, Prefs::State& state, std::vector<std::string>& unreadable) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  if (json::read(*doc, state)) return {};
  if (!doc->IsObject()) return fail("json: a value has the wrong type");
  state = defaultState();
  json::salvage(*doc, state, "", unreadable);
  return {};
}

// The parts that could not be read, for the log line: the first few by name.
std::string unreadableParts(const std::vector<std::string>& parts) {
  constexpr size_t kNamed = 3;
  std::string text = "json: cannot read ";
  for (size_t i = 0; i < parts.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += parts[i];
  }
  if (parts.size() > kNamed) text += " and " + std::to_string(parts.size() - kNamed) + " more";
  return text;
}

void repair(Settings& s) {
  const Settings defaults = defaultSettings();
  if (s.theme.empty()) s.theme = defaults.theme;
  if (s.lang.empty()) s.lang = defaults.lang;
  if (s.refreshInterval <= 0) s.refreshInterval = defaults.refreshInterval;
  if (s.perCategory <= 0) s.perCategory = defaults.perCategory;
}

}  // namespace

Settings defaultSettings() {
  Settings s;
  s.theme = "pelora";
  s.lang = "en";
  s.refreshInterval = 90;
  s.perCategory = 60;
  s.showImages = true;
  s.dataSaver = false;
  s.compactCards = false;
  s.openLinksInside = true;
  s.translateNews = true;
  s.autoRefresh = true;
  s.notifyEnabled = false;
  s.notifyBreakingOnly = false;
  s.notifyMinInterval = 0;
  s.notifyMaxPerDay = 0;
  s.notifySet = false;
  return s;
}

Prefs::Prefs(std::string path, const Clock* clock)
    : file_(std::move(path), SnapshotFile::Temporary::fixed), clock_(clock != nullptr ? *clock : systemClock()) {
  load();
}

void Prefs::load() {
  State state = defaultState();
  const std::string& path = file_.path();
  // The whole file, however long: the read marks are never pruned.
  auto bytes = readFileLimited(path, std::numeric_limits<size_t>::max());
  if (bytes) {
    std::string_view text = *bytes;
    if (text.size() > 2 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string> unreadable;
    if (auto decoded = decodeState(text, state, unreadable); !decoded) {
      // Nothing in it can be read: it moves aside and the defaults apply.
      state = defaultState();
      if (auto kept = moveAside(path)) {
        logf("prefs: {} was unreadable ({}); kept a copy at {}", path, decoded.error().message, *kept);
      }
    } else if (!unreadable.empty()) {
      // What can be read stays. The file stays too, until the next save
      // drops what could not be read; a copy of it is kept aside first.
      if (auto kept = copyAside(path, *bytes)) {
        logf("prefs: {} was unreadable ({}); kept a copy at {}", path, unreadableParts(unreadable), *kept);
      }
    }
    // An absent or null "saved" or "read" already reads as an empty map.
    repair(state.settings);
  }
  WriterLock lock(mu_);
  state_ = std::move(state);
}

void Prefs::save() {
  // Failures are silent: memory stays authoritative and the next change
  // tries again.
  (void)file_.save([this]() -> std::optional<std::string> {
    ReaderLock lock(mu_);
    return json::toPrettyJson(state_);
  });
}

Settings Prefs::Get() const {
  ReaderLock lock(mu_);
  return state_.settings;
}

bool Prefs::GetBool(std::string_view key, bool def) const {
  ReaderLock lock(mu_);
  const Settings& s = state_.settings;
  if (!s.notifySet) return def;
  if (key == "notifyEnabled") return s.notifyEnabled;
  if (key == "notifyBreakingOnly") return s.notifyBreakingOnly;
  return def;
}

int Prefs::GetInt(std::string_view key, int def) const {
  ReaderLock lock(mu_);
  const Settings& s = state_.settings;
  if (key == "notifyMaxPerDay" && s.notifyMaxPerDay > 0) return s.notifyMaxPerDay;
  if (key == "notifyMinInterval" && s.notifyMinInterval > 0) return s.notifyMinInterval;
  return def;
}

void Prefs::Set(std::string_view key, std::string_view value) {
  {
    WriterLock lock(mu_);
    Settings& s = state_.settings;
    if (key == "theme") {
      s.theme = value;
    } else if (key == "lang") {
      s.lang = value;
    } else if (auto field = plainBool(key)) {
      s.*field = value == "true";
    } else if (key == "notifyEnabled") {
      s.notifyEnabled = value == "true";
      s.notifySet = true;
    } else if (key == "notifyBreakingOnly") {
      s.notifyBreakingOnly = value == "true";
      s.notifySet = true;
    } else if (key == "perCategory") {
      const int n = text::atoiSafe(value);
      if (n >= 10 && n <= 300) s.perCategory = n;
    } else if (key == "notifyMinInterval") {
      if (const int n = text::atoiSafe(value); n > 0) s.notifyMinInterval = n;
      s.notifySet = true;
    } else if (key == "notifyMaxPerDay") {
      if (const int n = text::atoiSafe(value); n > 0) s.notifyMaxPerDay = n;
      s.notifySet = true;
    } else if (key == "refreshInterval") {
      if (const int n = digitsOnly(value); n > 0) s.refreshInterval = n;
    }
  }
  save();  // also for an unknown key or a rejected value
}

void Prefs::SetRefreshInterval(int seconds) {
  {
    WriterLock lock(mu_);
    state_.settings.refreshInterval = seconds;
  }
  save();
}

void Prefs::Save(const Article& article) {
  {
    WriterLock lock(mu_);
    state_.saved.insert_or_assign(article.id, article);
  }
  save();
}

void Prefs::Unsave(std::string_view id) {
  {
    WriterLock lock(mu_);
    if (auto it = state_.saved.find(std::string(id)); it != state_.saved.end()) state_.saved.erase(it);
  }
  save();
}

bool Prefs::IsSaved(std::string_view id) const {
  ReaderLock lock(mu_);
  return state_.saved.contains(std::string(id));
}

std::vector<Article> Prefs::SavedList() const {
  std::vector<Article> list;
  {
    ReaderLock lock(mu_);
    list.reserve(state_.saved.size());
    for (const auto& [id, article] : state_.saved) list.push_back(article);
  }
  for (auto& article : list) article.summary.clear();
  std::stable_sort(list.begin(), list.end(),
                   [](const Article& a, const Article& b) { return a.published > b.published; });
  return list;
}

void Prefs::MarkRead(std::string_view id) {
  const int64_t now = clock_.now().unixMillis();
  {
    WriterLock lock(mu_);
    state_.read.insert_or_assign(std::string(id), now);
  }
  save();
}

bool Prefs::IsRead(std::string_view id) const {
  ReaderLock lock(mu_);
  return state_.read.contains(std::string(id));
}

std::vector<std::string> Prefs::ReadList() const {
  ReaderLock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(state_.read.size());
  for (const auto& [id, markedAt] : state_.read) ids.push_back(id);
  return ids;
}

void Prefs::ClearRead() {
  {
    WriterLock lock(mu_);
    state_.read.clear();
  }
  save();
}

}  // namespace pelora::settings
