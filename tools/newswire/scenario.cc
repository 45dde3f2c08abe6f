// Scenario parsing, the built-in scenarios and the matching of sections to
// requests.
#include "scenario.h"

#include <charconv>
#include <cmath>

#include "core/files.h"
#include "core/text.h"

namespace pelora::newswire {

using namespace pelora::text;
namespace {

// These keys come before any section, so parse puts them into the implicit "*" rule and they reach
// every host. The single-value range sets latencyMin to 5ms and latencyMax to 40ms.
constexpr std::string_view kCalm = R"(# Every service answers promptly; a new story now and then.
latency = 5ms..40ms
gzip = on
stories-every = 45s
)";

constexpr std::string_view kSlow = R"(# Most outlets answer after the desk's time budget; a few stay fast.
latency = 2500ms..4000ms
stories-every = 60s

[news.google.com]
latency = 3s

[www.aljazeera.com]
latency = 20ms

[www.bellingcat.com]
latency = 20ms

[www.theverge.com]
latency = 20ms
)";

// Each host section here sets one knob. The Guardian section carries a path, so only its paths
// under /world/middleeast get the 503, and refusesHost never looks at that section.
constexpr std::string_view kStorm = R"(# Breaking news and a network in trouble: frequent stories, failing hosts.
latency = 20ms..400ms
stories-every = 8s

[www.theguardian.com/world/middleeast]
status = 503

[rss.cnn.com]
fail = reset

[feeds.npr.org]
fail = hang

[www.france24.com]
truncate = 60%

[techcrunch.com]
redirects = 3

[www.wired.com]
rate-limit = 3

[feeds.skynews.com]
gzip = off

[www.semafor.com]
huge = 7MiB

[abcnews.go.com]
fail = cut

[www.cbc.ca]
fail = refuse
)";

// The lone key lands in the implicit "*" rule, so refusesHost answers true for every host.
constexpr std::string_view kOffline = R"(# No service can be reached.
fail = refuse
)";

// Accepts only a whole decimal integer. from_chars rejects leading spaces or '+', and trailing
// text such as "3x" fails the end check; callers check the range.
std::optional<int> parseInt(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number with a unit suffix, e.g. "1.5" + "s".
std::optional<double> parseScaled(std::string_view text, std::string_view& unit) {
  // The leading run of digits and dots is the number and the trimmed rest is the unit, e.g. "7
  // MiB" gives 7 and "MiB".
  size_t i = 0;
  while (i < text.size() && (isAsciiDigit(text[i]) || text[i] == '.')) ++i;
  if (i == 0) return std::nullopt;
  std::string number(text.substr(0, i));
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  // strtod must consume the whole run, so "1.2.3" or a lone "." fails here; a sign is never
  // scanned into the run.
  if (end != number.c_str() + number.size() || value < 0) return std::nullopt;
  unit = trimAscii(text.substr(i));
  return value;
}

// Writes one key's fields into `rule`. A repeated key in the same section simply overwrites the
// earlier value.
Result<void> setKey(Rule& rule, std::string_view key, std::string_view value) {
  auto bad = [&] { return fail("bad value \"" + std::string(value) + "\" for " + std::string(key)); };
  if (key == "latency") {
    // Without "..", both bounds take the single value: "3s" sets min and max to 3000ms.
    // "40ms..5ms" fails because high < low.
    size_t dots = value.find("..");
    auto low = parseDuration(trimAscii(value.substr(0, dots)));
    auto high = dots == std::string_view::npos ? low : parseDuration(trimAscii(value.substr(dots + 2)));
    if (!low || !high || *high < *low) return bad();
    rule.latencyMin = *low;
    rule.latencyMax = *high;
  } else if (key == "status") {
    auto code = parseInt(value);
    if (!code || *code < 100 || *code > 599) return bad();
    rule.status = *code;
  } else if (key == "fail") {
    if (value == "none")
      rule.failure = Failure::none;
    else if (value == "refuse")
      rule.failure = Failure::refuse;
    else if (value == "reset")
      rule.failure = Failure::reset;
    else if (value == "hang")
      rule.failure = Failure::hang;
    else if (value == "cut")
      rule.failure = Failure::cut;
    else
      return bad();
  } else if (key == "truncate") {
    if (endsWith(value, "%")) {
      auto percent = parseInt(trimAscii(value.substr(0, value.size() - 1)));
      if (!percent || *percent < 0 || *percent > 100) return bad();
      // 100% keeps the whole body, which Knobs spells as 0. Each form zeroes the other, so with
      // "*" truncate = 1000 and a host truncate = 50%, applyTo leaves truncatePercent 50 and
      // truncateBytes 0.
      rule.truncatePercent = *percent == 100 ? 0 : *percent;
      rule.truncateBytes = 0;
    } else {
      auto bytes = parseSize(value);
      if (!bytes) return bad();
      rule.truncateBytes = *bytes;
      rule.truncatePercent = 0;
    }
  } else if (key == "gzip") {
    if (value == "on")
      rule.gzip = true;
    else if (value == "off")
      rule.gzip = false;
    else
      return bad();
  } else if (key == "empty") {
    if (value == "on")
      rule.empty = true;
    else if (value == "off")
      rule.empty = false;
    else
      return bad();
  } else if (key == "huge") {
    auto bytes = parseSize(value);
    // The cap is 256 MiB, that is 256 << 20 = 268435456 bytes.
    if (!bytes || *bytes > (size_t(256) << 20)) return bad();
    rule.hugeBytes = *bytes;
  } else if (key == "redirects") {
    auto hops = parseInt(value);
    if (!hops || *hops < 0 || *hops > 50) return bad();
    rule.redirects = *hops;
  } else if (key == "rate-limit") {
    auto limit = parseInt(value);
    // 0 is accepted and, per Knobs, means requests are never answered with 429.
    if (!limit || *limit < 0) return bad();
    rule.rateLimit = *limit;
  } else if (key == "stories-every") {
    // "off" stores 0 ms, which Knobs reads as no new stories. Any other value must be at least
    // 100ms.
    if (value == "off") {
      rule.storiesEvery = Millis(0);
    } else {
      auto every = parseDuration(value);
      if (!every || *every < Millis(100)) return bad();
      rule.storiesEvery = *every;
    }
  } else {
    // An unknown key fails the whole parse instead of being skipped.
    return fail("unknown setting \"" + std::string(key) + "\"");
  }
  return {};
}

}  // namespace

std::optional<Millis> parseDuration(std::string_view text) {
  std::string_view unit;
  auto value = parseScaled(trimAscii(text), unit);
  if (!value) return std::nullopt;
  double scale = 0;
  if (unit == "ms")
    scale = 1;
  else if (unit == "s")
    scale = 1000;
  else if (unit == "m" || unit == "min")
    scale = 60000;
  else
    return std::nullopt;
  // The value is rounded to whole milliseconds: "1.5s" is 1500ms and "0.4ms" becomes 0. A number
  // without a unit fails.
  return Millis(static_cast<int64_t>(std::llround(*value * scale)));
}

std::optional<size_t> parseSize(std::string_view text) {
  std::string_view unit;
  auto value = parseScaled(trimAscii(text), unit);
  if (!value) return std::nullopt;
  double scale = 0;
  // Unlike a duration, a bare number counts as bytes. "7MiB" is 7 × 1048576 = 7340032, while "1MB"
  // is 1000000.
  if (unit.empty() || unit == "B")
    scale = 1;
  else if (unit == "KiB")
    scale = 1024;
  else if (unit == "MiB")
    scale = 1024.0 * 1024;
  else if (unit == "KB")
    scale = 1000;
  else if (unit == "MB")
    scale = 1e6;
  else
    return std::nullopt;
  return static_cast<size_t>(std::llround(*value * scale));
}

bool hostMatches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  // Only letter case is normalized before comparing.
  std::string p = asciiLowerCopy(pattern), h = asciiLowerCopy(host);
  // "*.example.com" matches "example.com" and "a.example.com". "badexample.com" fails because the
  // byte before the suffix is 'd', not '.'.
  if (startsWith(p, "*.")) {
    std::string_view domain = std::string_view(p).substr(2);
    if (h == domain) return true;
    return h.size() > domain.size() && h[h.size() - domain.size() - 1] == '.' && endsWith(h, domain);
  }
  return p == h;
}

// Copies only the fields this rule set, so unset ones keep what earlier rules or the Knobs
// defaults gave.
void Rule::applyTo(Knobs& knobs) const {
  if (latencyMin) knobs.latencyMin = *latencyMin;
  if (latencyMax) knobs.latencyMax = *latencyMax;
  if (status) knobs.status = *status;
  if (failure) knobs.failure = *failure;
  if (truncatePercent) knobs.truncatePercent = *truncatePercent;
  if (truncateBytes) knobs.truncateBytes = *truncateBytes;
  if (gzip) knobs.gzip = *gzip;
  if (hugeBytes) knobs.hugeBytes = *hugeBytes;
  if (redirects) knobs.redirects = *redirects;
  if (rateLimit) knobs.rateLimit = *rateLimit;
  if (empty) knobs.empty = *empty;
  if (storiesEvery) knobs.storiesEvery = *storiesEvery;
}

std::vector<std::string> Scenario::builtinNames() {
  return {"calm", "slow", "storm", "offline"};
}

std::optional<std::string> Scenario::builtinText(std::string_view name) {
  if (name == "calm") return std::string(kCalm);
  if (name == "slow") return std::string(kSlow);
  if (name == "storm") return std::string(kStorm);
  if (name == "offline") return std::string(kOffline);
  return std::nullopt;
}

// Built-in names are tried before the file system, so a file literally named "calm" is reached
// only through another spelling of its path, such as "./calm".
Result<Scenario> Scenario::load(const std::string& nameOrPath) {
  if (auto text = builtinText(nameOrPath)) return parse(*text, nameOrPath);
  // The file is read with a limit of 1 << 20 bytes (1 MiB).
  auto text = readFileLimited(nameOrPath, 1 << 20);
  if (!text) return fail("scenario " + nameOrPath + ": " + text.error().message);
  return parse(*text, nameOrPath);
}

Result<Scenario> Scenario::parse(std::string_view text, std::string name) {
  Scenario scenario;
  scenario.name_ = std::move(name);
  // This implicit "*" rule sits first, takes every key written before the first section and
  // applies first in knobsFor. Its line stays 0.
  Rule everything;
  everything.host = "*";
  scenario.rules_.push_back(std::move(everything));
  int lineNumber = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // The counter advances before comment and blank checks, so error messages name the real line
    // in the file.
    ++lineNumber;
    // A '#' anywhere starts a comment, so no value can contain '#'.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trimAscii(line);
    if (line.empty()) continue;
    auto where = [&] { return scenario.name_ + ":" + std::to_string(lineNumber) + ": "; };
    if (line.front() == '[') {
      // "[]" fails here. "[ ]" passes this check, but its host trims to empty and fails below.
      if (line.back() != ']' || line.size() < 3) return fail(where() + "bad section \"" + std::string(line) + "\"");
      std::string_view match = trimAscii(line.substr(1, line.size() - 2));
      Rule rule;
      rule.line = lineNumber;
      size_t slash = match.find('/');
      rule.host = std::string(match.substr(0, slash));
      if (slash != std::string_view::npos) rule.pathPrefix = std::string(match.substr(slash));
      if (rule.host.empty()) return fail(where() + "section without a host");
      scenario.rules_.push_back(std::move(rule));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(where() + "expected key = value");
    std::string_view key = trimAscii(line.substr(0, eq));
    std::string_view value = trimAscii(line.substr(eq + 1));
    // Every key belongs to the most recently opened section.
    if (auto set = setKey(scenario.rules_.back(), key, value); !set) return fail(where() + set.error().message);
  }
  return scenario;
}

Knobs Scenario::knobsFor(std::string_view host, std::string_view pathAndQuery) const {
  Knobs knobs;
  for (const Rule& rule : rules_) {
    if (!hostMatches(rule.host, host)) continue;
    // The prefix is a plain string prefix, so "/world" also matches "/worldcup".
    if (!rule.pathPrefix.empty() && !startsWith(pathAndQuery, rule.pathPrefix)) continue;
    rule.applyTo(knobs);
  }
  return knobs;
}

bool Scenario::refusesHost(std::string_view host) const {
  Failure failure = Failure::none;
  for (const Rule& rule : rules_) {
    // Only path-less sections count here. The last matching one that names a failure decides, so a
    // host section with fail = none lifts an earlier "*" refuse.
    if (rule.pathPrefix.empty() && hostMatches(rule.host, host) && rule.failure) failure = *rule.failure;
  }
  return failure == Failure::refuse;
}

}  // namespace pelora::newswire
