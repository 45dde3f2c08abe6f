// Scenarios of the simulated world: per host or path, how answers misbehave
// (latency, status, refused or reset connections, silent hangs, truncation,
// gzip, huge bodies, redirect chains, rate limits, feeds without stories) and how often new stories
// appear. A scenario is parsed once and read-only afterwards; safe to read
// from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::newswire {

using Millis = std::chrono::milliseconds;

enum class Failure { none, refuse, reset, hang, cut };

// The knobs in force for one request. Unset fields keep the world's default.
struct Knobs {
  Millis latencyMin{0};
  Millis latencyMax{0};
  int status = 0;  // 0: the content's own status
  Failure failure = Failure::none;
  int truncatePercent = 0;             // keep this share of the body (1-99); 0: whole
  size_t truncateBytes = 0;            // keep this many bytes; 0: whole
  bool gzip = true;                    // compress when the client accepts gzip
  size_t hugeBytes = 0;                // pad the body up to this size; 0: as is
  int redirects = 0;                   // 302 hops before the answer
  int rateLimit = 0;                   // answer 429 once this many requests were served; 0: never
  bool empty = false;                  // a feed answers without any story
  std::optional<Millis> storiesEvery;  // a new story this often; 0 ms: none
};

// One section: a host pattern ("*", "host", "*.domain") with an optional path
// prefix, and the settings it names (each optional; later sections win).
struct Rule {
  std::string host;
  std::string pathPrefix;
  std::optional<Millis> latencyMin, latencyMax;
  std::optional<int> status;
  std::optional<Failure> failure;
  std::optional<int> truncatePercent;
  std::optional<size_t> truncateBytes;
  std::optional<bool> gzip;
  std::optional<size_t> hugeBytes;
  std::optional<int> redirects;
  std::optional<int> rateLimit;
  std::optional<bool> empty;
  std::optional<Millis> storiesEvery;
  int line = 0;  // where the section starts in its file

  void applyTo(Knobs& knobs) const;
};

class Scenario {
 public:
  // The built-in scenarios: "calm", "slow", "storm", "offline".
  static std::vector<std::string> builtinNames();
  static std::optional<std::string> builtinText(std::string_view name);
  // A built-in name, or the path of a scenario file.
  static Result<Scenario> load(const std::string& nameOrPath);
  // Parses the declarative form (see the README's "Simulated world").
  static Result<Scenario> parse(std::string_view text, std::string name = "custom");

  const std::string& name() const { return name_; }
  // The knobs for a request to `host` with `pathAndQuery` (path "/" for the
  // tunnel itself). Every matching section applies in file order.
  Knobs knobsFor(std::string_view host, std::string_view pathAndQuery) const;
  // Whether a section for this host refuses connections outright.
  bool refusesHost(std::string_view host) const;

 private:
  std::string name_;
  std::vector<Rule> rules_;
};

// "250ms", "2s", "1m", "1.5s"; nullopt when malformed.
std::optional<Millis> parseDuration(std::string_view text);
// "4096", "512KiB", "7MiB", "1MB"; nullopt when malformed.
std::optional<size_t> parseSize(std::string_view text);
// True when `host` matches the pattern "*", "*.domain" (the domain itself
// too) or an exact host, compared without regard to case.
bool hostMatches(std::string_view pattern, std::string_view host);

}  // namespace pelora::newswire
