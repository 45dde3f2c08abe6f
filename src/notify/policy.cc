/*
 * Decides whether a batch of stories yields a notification, and which story it is. Notifier keeps
 * the settings and the send counters under one mutex. configure and settings replace or read the
 * settings, choose picks a story, and allow takes a permit. allow first rolls the day count when
 * the local date changes, then times the gap on the clock's steady time. The free functions
 * shorten a summary and quote text for log lines.
 */
#include "notify/policy.h"

#include <chrono>

#include "core/text.h"

namespace pelora::notify {

namespace {

constexpr size_t kSummaryBytes = 180;

}  // namespace

NotifySettings defaultNotifySettings() {
  return NotifySettings{.enabled = false, .breakingOnly = true, .minInterval = 5, .maxPerDay = 12};
}

std::string localDate(const Time& t) {
  // RFC 3339 text begins with the civil date at the value's own offset.
  return t.rfc3339().substr(0, 10);
}

Notifier::Notifier(const Clock& clock) : clock_(clock) {
  MutexLock lock(mu_);
  settings_ = defaultNotifySettings();
  // Seeds the day from the clock, so the first allow counts toward today instead of starting a new
  // day.
  sentDay_ = localDate(clock_.now());
}

void Notifier::configure(const NotifySettings& settings) {
  MutexLock lock(mu_);
  settings_.enabled = settings.enabled;
  settings_.breakingOnly = settings.breakingOnly;
  settings_.minInterval = settings.minInterval <= 0 ? 1 : settings.minInterval;
  settings_.maxPerDay = settings.maxPerDay <= 0 ? 1 : settings.maxPerDay;
}

NotifySettings Notifier::settings() const {
  MutexLock lock(mu_);
  return settings_;
}

std::optional<Article> Notifier::choose(const std::vector<Article>& stories) const {
  MutexLock lock(mu_);
  if (!settings_.enabled) return std::nullopt;
  const Article* best = nullptr;
  for (const Article& story : stories) {
    if (settings_.breakingOnly && !story.breaking) continue;
    // The comparison is strict, so a story exactly as new as the current best never replaces it,
    // and the earliest of equally new stories wins.
    if (best == nullptr || story.published.after(best->published)) best = &story;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

void Notifier::rollDay() {
  std::string today = localDate(clock_.now());
  if (today != sentDay_) {
    sentDay_ = std::move(today);
    sentToday_ = 0;
  }
}

bool Notifier::allow() {
  MutexLock lock(mu_);
  rollDay();
  const Clock::SteadyTime now = clock_.steadyNow();
  // Strict less-than: with a gap of 5, a permit is refused at 4 minutes 59.999999999 seconds and
  // granted at exactly 5. A refusal leaves lastSent_ as it was, so refused calls never push the
  // gap further out.
  if (lastSent_ && now - *lastSent_ < std::chrono::minutes(settings_.minInterval)) return false;
  if (sentToday_ >= settings_.maxPerDay) return false;
  lastSent_ = now;
  ++sentToday_;
  return true;
}

std::string shortenSummary(const std::string& summary) {
  if (summary.size() <= kSummaryBytes) return summary;
  return std::string(text::cutUtf8(summary, kSummaryBytes)) + "\u2026";
}

std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const int32_t c = text::decodeUtf8(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Remaining control characters and DEL are written as \x with two lowercase hex digits of the
    // byte at start, so 0x01 becomes \x01. Any other character keeps its original bytes,
    // multi-byte ones included.
    if (c < 0 || c < 0x20 || c == 0x7f) {
      const auto byte = static_cast<unsigned char>(text[start]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace pelora::notify
