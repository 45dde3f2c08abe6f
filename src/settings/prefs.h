// The preference store: settings, saved stories and read marks in
// "prefs.json", loaded once and rewritten whole after every change. A part of
// the file that cannot be read (a setting, a saved story, a read mark, a
// section) falls back alone, and the file is kept aside under a name of its
// own (see setAsideNames) before anything overwrites it. Safe for concurrent
// use: a readers-writer lock guards the state, and saves run one at a time so
// the last write carries the latest state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/records_json.h"
#include "core/snapshot_file.h"

namespace pelora::settings {

Settings defaultSettings();

class Prefs {
 public:
  // `path` empty: the store never writes. `clock` null: the system clock.
  explicit Prefs(std::string path, const Clock* clock = nullptr);

  Settings Get() const EXCLUDES(mu_);
  bool GetBool(std::string_view key, bool def) const EXCLUDES(mu_);
  int GetInt(std::string_view key, int def) const EXCLUDES(mu_);
  void Set(std::string_view key, std::string_view value) EXCLUDES(mu_);
  void SetBool(std::string_view key, bool v) { Set(key, v ? "true" : "false"); }
  void SetInt(std::string_view key, int v) { Set(key, std::to_string(v)); }
  void SetRefreshInterval(int seconds) EXCLUDES(mu_);

  void Save(const Article& article) EXCLUDES(mu_);
  void Unsave(std::string_view id) EXCLUDES(mu_);
  bool IsSaved(std::string_view id) const EXCLUDES(mu_);
  // Newest first, summaries removed.
  std::vector<Article> SavedList() const EXCLUDES(mu_);

  void MarkRead(std::string_view id) EXCLUDES(mu_);
  bool IsRead(std::string_view id) const EXCLUDES(mu_);
  std::vector<std::string> ReadList() const EXCLUDES(mu_);
  void ClearRead() EXCLUDES(mu_);

  // What the file holds.
  struct State {
    Settings settings;
    std::map<std::string, Article> saved;
    std::map<std::string, int64_t> read;  // milliseconds since 1970 when marked
  };

 private:
  void load();
  void save() EXCLUDES(mu_);

  SnapshotFile file_;  // saves take turns through "prefs.json.tmp"
  const Clock& clock_;
  mutable SharedMutex mu_;
  State state_ GUARDED_BY(mu_);
};

}  // namespace pelora::settings

namespace pelora::json {

// The file's form: settings, saved and read, in that order.
template <class V, RecordOf<settings::Prefs::State> R>
void describe(V& v, R& s) {
  v.field("settings", s.settings);
  v.field("saved", s.saved);
  v.field("read", s.read);
}

}  // namespace pelora::json
