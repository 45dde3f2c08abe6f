/*
 * Converts between Unix seconds and proleptic Gregorian civil dates with integer era arithmetic,
 * and builds Time's parsing, formatting and arithmetic on top. parseRFC3339 checks the text and
 * then hands the civil fields to fromCivil, which subtracts the offset and goes through fromUnix
 * to keep nanos_ in [0, 1e9). rfc3339 adds offset_ back before civilFromSeconds splits the local
 * seconds. Addition and differences use seconds_ and nanos_ alone, so the offset never moves the
 * instant.
 */
#include "core/time.h"

#include <cstdio>
#include <limits>

namespace pelora {

// Counts years from March so the leap day falls last, in 400-year eras of 146097 days. Example
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468
// = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Howard Hinnant's algorithm.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Floors first, so negative seconds land on the day before: -1 gives days -1 and rem 86399, that
// is 1969-12-31T23:59:59, then runs the March-based count backwards.
Civil civilFromSeconds(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Reads exactly n ASCII digits at pos; false when they run past the end or any is not a digit,
// leaving out untouched.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool validCivilDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not, so 2023-02-29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

// Carries whole seconds out of nanos and borrows a second for a negative remainder: nanos -1 gives
// seconds - 1 and 999999999.
Time Time::fromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
  Time t;
  t.seconds_ = unixSeconds + nanos / 1000000000;
  t.nanos_ = nanos % 1000000000;
  if (t.nanos_ < 0) {
    t.nanos_ += 1000000000;
    t.seconds_ -= 1;
  }
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::fromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanos,
                     int32_t offsetSeconds) {
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  return fromUnix(local - offsetSeconds, nanos, offsetSeconds);
}

std::optional<Time> Time::parseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (!validCivilDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Digits past the ninth are accepted but ignored once scale reaches zero, so the fraction is
    // truncated, not rounded.
    int32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // An offset is required; text that ends after the seconds or the fraction is refused.
  if (pos >= s.size()) return std::nullopt;
  int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // Only the colon form is read, so +0100 fails; pos + 3 is checked before it is indexed.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return fromCivil(year, month, day, hour, minute, second, nanos, offset);
}

Time Time::withOffset(int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

std::string Time::rfc3339() const {
  const Civil c = civilFromSeconds(seconds_ + offset_);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (nanos_ != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", nanos_);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    const int32_t abs = offset_ < 0 ? -offset_ : offset_;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60);
    out += buf;
  }
  return out;
}

Time Time::operator+(Duration d) const {
  // Splits the duration so that nanos_ plus its sub-second part stays within about ±2e9, and
  // fromUnix normalises the result. Example: 0 ns plus -1500 ms gives seconds - 1 and total
  // -500000000, which becomes seconds - 2 and 500000000.
  const int64_t total = static_cast<int64_t>(nanos_) + d.count() % 1000000000;
  return fromUnix(seconds_ + d.count() / 1000000000 + total / 1000000000, static_cast<int32_t>(total % 1000000000),
                  offset_);
}

Duration Time::operator-(const Time& other) const {
  // Nanoseconds in 64 bits span about 292 years each way; times further
  // apart give the largest difference of their sign instead of wrapping.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  const int64_t seconds = seconds_ - other.seconds_;
  if (seconds > kLimit) return Duration::max();
  if (seconds < -kLimit) return Duration::min();
  return std::chrono::seconds(seconds) + Duration(nanos_ - other.nanos_);
}

}  // namespace pelora
