// The feed date reader: a small strict layout matcher over the layouts feeds
// use, tried in order, then a yyyy-mm-dd search anywhere in the text. The
// layouts are built once and only read afterwards; safe from any thread.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "news/feed_parser.h"

namespace pelora::news {

namespace {

using text::isAsciiDigit;

// Layout notation: Www short weekday, Wwww long weekday, Mmm month name,
// MM month number, DD two-digit day, D day of one or two digits, _D day
// padded with a space, YYYY and YY years, hh hour, mm minute, ss second (a
// fraction right after it is always accepted), +hhmm numeric zone, +hh:mm
// numeric zone with a colon, Zhh:mm that or "Z", ZONE a zone name; a space
// stands for one or more spaces; anything else is itself.
enum class Field : uint8_t {
  literal,
  space,
  weekday,
  weekdayLong,
  monthName,
  month,
  day2,
  day12,
  daySpace,
  year4,
  year2,
  hour,
  minute,
  second,
  zoneNumeric,
  zoneColon,
  zoneZOrColon,
  zoneName,
};

struct Element {
  Field field;
  char literal;
};

using Layout = std::vector<Element>;

std::vector<Layout> compileLayouts() {
  // The layouts in the order they are tried. RFC 3339 with a fraction
  // (2024-03-05T14:30:00.123Z) and the repeated RFC 1123 forms are covered
  // by the entries above them, since every layout with seconds accepts a
  // fraction and a repeat matches nothing new.
  static constexpr std::string_view kLayouts[] = {
      "Www, DD Mmm YYYY hh:mm:ss +hhmm",  // RFC 1123 with numeric zone
      "Www, DD Mmm YYYY hh:mm:ss ZONE",   // RFC 1123
      "DD Mmm YY hh:mm +hhmm",            // RFC 822 with numeric zone
      "DD Mmm YY hh:mm ZONE",             // RFC 822
      "YYYY-MM-DDThh:mm:ssZhh:mm",        // RFC 3339, fraction or not
      "Wwww, DD-Mmm-YY hh:mm:ss ZONE",    // RFC 850
      "Www Mmm _D hh:mm:ss YYYY",         // asctime
      "Www, D Mmm YYYY hh:mm:ss +hhmm",   // RFC 1123, one-digit day
      "Www, D Mmm YYYY hh:mm:ss ZONE",    //
      "YYYY-MM-DDThh:mm:ss+hh:mm",        // ISO 8601, numeric offset only
      "YYYY-MM-DD hh:mm:ss",              // no zone: UTC
      "YYYY-MM-DD",                       // midnight UTC
  };
  static constexpr std::pair<std::string_view, Field> kTokens[] = {
      {"+hh:mm", Field::zoneColon}, {"+hhmm", Field::zoneNumeric}, {"Zhh:mm", Field::zoneZOrColon},
      {"ZONE", Field::zoneName},    {"Wwww", Field::weekdayLong},  {"Www", Field::weekday},
      {"Mmm", Field::monthName},    {"MM", Field::month},          {"YYYY", Field::year4},
      {"YY", Field::year2},         {"DD", Field::day2},           {"_D", Field::daySpace},
      {"D", Field::day12},          {"hh", Field::hour},           {"mm", Field::minute},
      {"ss", Field::second},
  };
  std::vector<Layout> layouts;
  for (std::string_view text : kLayouts) {
    Layout layout;
    size_t i = 0;
    while (i < text.size()) {
      bool matched = false;
      for (const auto& [token, field] : kTokens) {
        if (text.substr(i).starts_with(token)) {
          layout.push_back({field, 0});
          i += token.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
      layout.push_back({text[i] == ' ' ? Field::space : Field::literal, text[i]});
      ++i;
    }
    layouts.push_back(std::move(layout));
  }
  return layouts;
}

constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offset = 0;
};

// Reads exactly `count` digits at s[pos].
bool fixedDigits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!isAsciiDigit(s[pos + i])) return false;
    value = value * 10 + (s[pos + i] - '0');
  }
  pos += count;
  out = value;
  return true;
}

// Reads one digit, or two when two are there.
bool oneOrTwoDigits(std::string_view s, size_t& pos, int& out) {
  if (pos >= s.size() || !isAsciiDigit(s[pos])) return false;
  out = s[pos] - '0';
  ++pos;
  if (pos < s.size() && isAsciiDigit(s[pos])) {
    out = out * 10 + (s[pos] - '0');
    ++pos;
  }
  return true;
}

bool nameAt(std::string_view s, size_t pos, std::string_view name) {
  return pos + name.size() <= s.size() && text::equalsIgnoreAsciiCase(s.substr(pos, name.size()), name);
}

// The offset of a zone name: the names RFC 822 defines, and UTC; any other
// name reads as UTC.
int32_t zoneNameOffset(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kZones[] = {
      {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
  };
  for (const auto& [zone, hours] : kZones) {
    if (name == zone) return hours * 3600;
  }
  return 0;
}

// A numeric zone at s[pos]: sign, two digits of hours, an optional ':' (when
// `colon`), two digits of minutes.
bool numericZone(std::string_view s, size_t& pos, bool colon, int32_t& offset) {
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  size_t p = pos + 1;
  int hours, minutes;
  if (!fixedDigits(s, p, 2, hours)) return false;
  if (colon) {
    if (p >= s.size() || s[p] != ':') return false;
    ++p;
  }
  if (!fixedDigits(s, p, 2, minutes) || hours > 23 || minutes > 59) return false;
  offset = sign * (hours * 3600 + minutes * 60);
  pos = p;
  return true;
}

// Whether s[pos] is a letter: day and month names start with one, so any
// other byte fails them at once.
bool letterAt(std::string_view s, size_t pos) {
  return pos < s.size() && text::isAsciiAlpha(s[pos]);
}

bool matchElement(const Element& e, std::string_view s, size_t& pos, Fields& f) {
  switch (e.field) {
    case Field::literal:
      if (pos >= s.size() || s[pos] != e.literal) return false;
      ++pos;
      return true;
    case Field::space:
      if (pos >= s.size() || s[pos] != ' ') return false;
      while (pos < s.size() && s[pos] == ' ') ++pos;
      return true;
    case Field::weekday:
      if (!letterAt(s, pos)) return false;
      for (std::string_view day : kDays) {
        if (nameAt(s, pos, day.substr(0, 3))) {
          pos += 3;
          return true;
        }
      }
      return false;
    case Field::weekdayLong:
      if (!letterAt(s, pos)) return false;
      for (std::string_view day : kDays) {
        if (nameAt(s, pos, day)) {
          pos += day.size();
          return true;
        }
      }
      return false;
    case Field::monthName:
      if (!letterAt(s, pos)) return false;
      for (size_t m = 0; m < kMonths.size(); ++m) {
        if (nameAt(s, pos, kMonths[m])) {
          pos += 3;
          f.month = static_cast<int>(m) + 1;
          return true;
        }
      }
      return false;
    case Field::month: return fixedDigits(s, pos, 2, f.month);
    case Field::day2: return fixedDigits(s, pos, 2, f.day);
    case Field::day12: return oneOrTwoDigits(s, pos, f.day);
    case Field::daySpace:
      if (pos < s.size() && s[pos] == ' ') ++pos;
      return oneOrTwoDigits(s, pos, f.day);
    case Field::year4: return fixedDigits(s, pos, 4, f.year);
    case Field::year2:
      if (!fixedDigits(s, pos, 2, f.year)) return false;
      f.year += f.year >= 69 ? 1900 : 2000;
      return true;
    case Field::hour: return oneOrTwoDigits(s, pos, f.hour);
    case Field::minute: return fixedDigits(s, pos, 2, f.minute);
    case Field::second: {
      if (!fixedDigits(s, pos, 2, f.second)) return false;
      if (pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') && isAsciiDigit(s[pos + 1])) {
        ++pos;
        int32_t scale = 100000000;
        while (pos < s.size() && isAsciiDigit(s[pos])) {
          f.nanos += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
      }
      return true;
    }
    case Field::zoneNumeric: return numericZone(s, pos, false, f.offset);
    case Field::zoneColon: return numericZone(s, pos, true, f.offset);
    case Field::zoneZOrColon:
      if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
        f.offset = 0;
        return true;
      }
      return numericZone(s, pos, true, f.offset);
    case Field::zoneName: {
      size_t end = pos;
      while (end < s.size() && end - pos < 5 && s[end] >= 'A' && s[end] <= 'Z') ++end;
      if (end == pos) return false;
      const std::string_view name = s.substr(pos, end - pos);
      f.offset = zoneNameOffset(name);
      pos = end;
      // "GMT+3", "GMT-10": hours east of Greenwich.
      if (name == "GMT" && pos + 1 < s.size() && (s[pos] == '+' || s[pos] == '-') && isAsciiDigit(s[pos + 1])) {
        const int sign = s[pos] == '-' ? -1 : 1;
        size_t p = pos + 1;
        int hours;
        oneOrTwoDigits(s, p, hours);
        if (hours <= 23) {
          f.offset = sign * hours * 3600;
          pos = p;
        }
      }
      return true;
    }
  }
  return false;
}

bool matchLayout(const Layout& layout, std::string_view s, Fields& f) {
  size_t pos = 0;
  for (const Element& e : layout) {
    if (!matchElement(e, s, pos, f)) return false;
  }
  return pos == s.size();
}

bool validFields(const Fields& f) {
  return validCivilDate(f.year, f.month, f.day) && f.hour < 24 && f.minute < 60 && f.second < 60;
}

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> compiled = compileLayouts();
  return compiled;
}

}  // namespace

Time parseDate(std::string_view input) {
  const std::string_view s = text::trimUnicode(input);
  if (s.empty()) return Time();
  for (const Layout& layout : layouts()) {
    Fields f;
    if (matchLayout(layout, s, f)) {
      if (!validFields(f)) continue;
      return Time::fromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, f.offset);
    }
  }
  // The first dddd-dd-dd anywhere in the text, at midnight UTC.
  for (size_t i = 0; i + 10 <= s.size(); ++i) {
    size_t p = i;
    int year, month, day;
    if (!fixedDigits(s, p, 4, year) || s[p] != '-' || !fixedDigits(s, ++p, 2, month) || s[p] != '-' ||
        !fixedDigits(s, ++p, 2, day)) {
      continue;
    }
    if (!validCivilDate(year, month, day)) return Time();
    return Time::fromCivil(year, month, day, 0, 0, 0, 0, 0);
  }
  return Time();
}

}  // namespace pelora::news
