// A point in time that keeps the UTC offset it was read or made with, and its
// RFC 3339 text form. The zero value stands for "unknown" or "never" and is
// written as 0001-01-01T00:00:00Z. Plain value; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time.
  constexpr Time() = default;

  // The instant `unixSeconds` + `nanos` after 1970-01-01T00:00:00Z, shown with
  // `offsetSeconds` east of UTC.
  static Time fromUnix(int64_t unixSeconds, int32_t nanos = 0, int32_t offsetSeconds = 0);
  static Time fromUnixMillis(int64_t millis) {
    return fromUnix(floorDiv(millis, 1000), int32_t(floorMod(millis, 1000)) * 1000000);
  }
  // A civil date and time at the given offset; fields are not range-checked
  // beyond what days-from-civil arithmetic needs (callers validate).
  static Time fromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanos,
                        int32_t offsetSeconds);
  // Reads RFC 3339 ("2024-03-05T14:30:00.5+01:00", "…Z"); nullopt when malformed.
  static std::optional<Time> parseRFC3339(std::string_view text);

  bool isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  int64_t unixSeconds() const { return seconds_; }
  int32_t nanos() const { return nanos_; }
  int64_t unixMillis() const { return seconds_ * 1000 + nanos_ / 1000000; }
  int32_t offsetSeconds() const { return offset_; }

  // The same instant shown at another offset (UTC when 0).
  Time withOffset(int32_t offsetSeconds) const;
  Time utc() const { return withOffset(0); }

  // RFC 3339 with only the non-zero fractional digits and the value's own
  // offset ("Z" when it is zero).
  std::string rfc3339() const;

  Time operator+(Duration d) const;
  Time operator-(Duration d) const { return *this + (-d); }
  // The difference, saturated at Duration::max() and min() for times more
  // than about 292 years apart.
  Duration operator-(const Time& other) const;

  // Instants compare regardless of their offsets.
  friend bool operator==(const Time& a, const Time& b) { return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }
  bool before(const Time& t) const { return *this < t; }
  bool after(const Time& t) const { return *this > t; }

  // Whole-instant identity including the offset (for round-trip tests).
  bool identical(const Time& t) const { return *this == t && offset_ == t.offset_; }

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  static constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
  static constexpr int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
bool validCivilDate(int year, int month, int day);

}  // namespace pelora
