// Test support: an HttpClient that answers by address (a body, a status, or
// a silence lasting until the request's context ends) and records what was
// asked. Safe for concurrent use. Header-only; included by tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace pelora::news {

class ScriptedClient : public net::HttpClient {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool silent = false;
  };

  void answer(const std::string& url, Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[url] = std::move(a);
  }
  std::vector<std::string> requested() {
    std::lock_guard<std::mutex> lock(mu_);
    return requested_;
  }

  Result<net::Response> send(const Context& ctx, const net::Request& request, const net::BodySink& sink) override {
    Answer a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requested_.push_back(request.url);
      auto it = answers_.find(request.url);
      if (it == answers_.end()) return fail("dial tcp: connection refused");
      a = it->second;
    }
    if (a.silent) {
      ctx.wait();
      return fail(ctx.err());
    }
    net::Response r;
    r.status = a.status;
    r.url = request.url;
    r.headers = {{"Content-Type", "application/rss+xml"}};
    if (sink) {
      sink(a.body);
    } else {
      r.body = a.body;
    }
    return r;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
};

}  // namespace pelora::news
