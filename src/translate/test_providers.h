// Test support for the translation tests (not built into the program): an
// HttpClient that plays the four providers, answering each request with
// "fa:" + the text asked for in the provider's own answer form, and that can
// be told to fail a provider or a text, to answer blank, or to hold answers
// until released. Records which provider was asked for which text. Safe for
// concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "net/http_client.h"
#include "translate/providers.h"

namespace pelora::translate::testing {

struct Asked {
  std::string provider;  // "google", "google-web", "google-alt", "mymemory"
  std::string text;
};

inline std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::string queryParam(std::string_view url, std::string_view key) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

inline std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  out += '"';
  return out;
}

// The answer forms of the providers.
inline std::string gtxBody(const std::vector<std::string>& sentences) {
  std::string body = "[[";
  for (size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) body += ',';
    body += '[';
    body += jsonText(sentences[i]);
    body += ",\"src\",null,null,10]";
  }
  body += "],null,\"en\",null,null,null,1,[]]";
  return body;
}
inline std::string altBody(const std::string& text) {
  std::string body = "[";
  body += jsonText(text);
  body += ']';
  return body;
}
inline std::string memoryBody(const std::string& text, const std::string& status = "200") {
  std::string body = R"({"responseData":{"translatedText":)";
  body += jsonText(text);
  body += R"(},"responseStatus":)";
  body += status;
  body += '}';
  return body;
}

class FakeProviders : public net::HttpClient {
 public:
  explicit FakeProviders(Endpoints endpoints = {}) : endpoints_(std::move(endpoints)) {}

  // Requests to `provider` fail with status 503 (or, `blank`, answer white space).
  void failProvider(const std::string& provider, bool blank = false) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    failing_[provider] = blank;
  }
  void healProvider(const std::string& provider) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    failing_.erase(provider);
  }
  // Every provider fails for this text.
  void failText(const std::string& text) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    failingTexts_.insert(text);
  }
  // The translation every provider gives for this text (instead of "fa:" + text).
  void translateAs(const std::string& text, const std::string& translated) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    renderings_[text] = translated;
  }
  // Answers wait until release() (or their context ends).
  void hold() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    held_ = true;
  }
  void release() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `n` requests are being answered (held) at once.
  void awaitInFlight(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (inFlight_ < n) changed_.wait(mu_);
  }

  std::vector<Asked> asked() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return asked_;
  }
  std::vector<std::string> providersAsked() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::vector<std::string> out;
    for (const Asked& a : asked_) out.push_back(a.provider);
    return out;
  }
  std::multiset<std::string> textsAsked() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::multiset<std::string> out;
    for (const Asked& a : asked_) out.insert(a.text);
    return out;
  }
  void forget() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    asked_.clear();
  }

  Result<net::Response> send(const Context& ctx, const net::Request& request,
                             const net::BodySink& sink = nullptr) override EXCLUDES(mu_) {
    const std::string url = request.url;
    std::string provider = "?";
    if (url.starts_with(endpoints_.google + "?")) provider = "google";
    if (url.starts_with(endpoints_.googleWeb + "?")) provider = "google-web";
    if (url.starts_with(endpoints_.googleAlt + "?")) provider = "google-alt";
    if (url.starts_with(endpoints_.myMemory + "?")) provider = "mymemory";
    const std::string text = queryParam(url, "q");
    net::Response response;
    response.url = url;
    response.status = 200;
    auto wake = ctx.onCancel([this] {
      MutexLock lock(mu_);
      changed_.notify_all();
    });
    {
      MutexLock lock(mu_);
      asked_.push_back({provider, text});
      ++inFlight_;
      changed_.notify_all();
      while (held_ && !ctx.done()) changed_.wait(mu_);
      --inFlight_;
      if (ctx.done()) return fail(ctx.err());
      auto failing = failing_.find(provider);
      std::string rendering = renderings_.count(text) ? renderings_[text] : "fa:" + text;
      if (failingTexts_.count(text) || (failing != failing_.end() && !failing->second)) {
        response.status = 503;
      } else if (failing != failing_.end()) {
        rendering = "  ";
      }
      if (provider == "google" || provider == "google-web") response.body = gtxBody({rendering});
      if (provider == "google-alt") response.body = altBody(rendering);
      if (provider == "mymemory") response.body = memoryBody(rendering);
    }
    if (request.onHeaders && !request.onHeaders(response)) return response;
    if (sink) {
      sink(response.body);
      response.body.clear();
    }
    return response;
  }

 private:
  const Endpoints endpoints_;
  mutable Mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, bool> failing_ GUARDED_BY(mu_);
  std::set<std::string> failingTexts_ GUARDED_BY(mu_);
  std::map<std::string, std::string> renderings_ GUARDED_BY(mu_);
  bool held_ GUARDED_BY(mu_) = false;
  int inFlight_ GUARDED_BY(mu_) = 0;
  std::vector<Asked> asked_ GUARDED_BY(mu_);
};

}  // namespace pelora::translate::testing
