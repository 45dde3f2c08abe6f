// Translator: the single way a text reaches a translation provider. Two
// passes over "google", "google-web", "google-alt" and "mymemory" in that
// order, each provider behind its own Breaker, every request holding one of
// the process's request slots. Owns the breakers; uses (does not own) the
// translation cache, which the callers above it fill. Safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "net/http_client.h"
#include "translate/breaker.h"
#include "translate/cache.h"
#include "translate/providers.h"
#include "translate/slots.h"

namespace pelora::translate {

struct TranslatorOptions {
  net::HttpClient* client = nullptr;  // null: the process-wide feed client (proxies, extra CA)
  const Clock* clock = nullptr;       // null: the system clock
  RequestSlots* slots = nullptr;      // null: the process's translateSlots()
  Endpoints endpoints;
};

class Translator {
 public:
  // `cache` must outlive the translator.
  explicit Translator(TranslateCache& cache, TranslatorOptions options = {});
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // The first non-blank answer of the providers, as the provider gave it; none
  // when every provider failed or is cooling down, or once `ctx` has ended
  // (no further provider is tried then).
  std::optional<std::string> translate(const Context& ctx, std::string_view text, std::string_view target);

  TranslateCache& cache() const { return cache_; }
  const Clock& clock() const { return clock_; }
  // The breaker of "google", "google-web", "google-alt" or "mymemory".
  const Breaker& breaker(std::string_view provider) const;

 private:
  TranslateCache& cache_;
  net::HttpClient& client_;
  const Clock& clock_;
  RequestSlots& slots_;
  const Endpoints endpoints_;
  Breaker google_;
  Breaker googleWeb_;
  Breaker googleAlt_;
  Breaker memory_;
};

}  // namespace pelora::translate
