// FakeHttpClient: an HttpClient for tests that answers from a script by
// address (status, headers, body, a transport error, a delay or a silence
// that lasts until the request's context ends) and records every request it
// received. Safe for concurrent use.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "net/http_client.h"

namespace pelora::testing {

using net::BodySink;
using net::Headers;
using net::HttpClient;
using net::Request;
using net::Response;

struct FakeAnswer {
  int status = 200;
  Headers headers;
  std::string body;
  std::string finalUrl;                // the address reached; empty: the one asked for
  std::string error;                   // non-empty: the exchange fails with this text
  std::chrono::milliseconds delay{0};  // waited (within the context) before answering
  bool hang = false;                   // answers nothing until the context ends
  size_t chunkSize = 0;                // body handed to the sink in pieces of this size; 0: whole
};

class FakeHttpClient : public HttpClient {
 public:
  // `url` is answered with `answer` every time.
  void answer(const std::string& url, FakeAnswer answer) EXCLUDES(mu_);
  // `url` is answered with these in turn; the last one repeats.
  void answerInTurn(const std::string& url, std::vector<FakeAnswer> answers) EXCLUDES(mu_);
  // The answer for addresses with no script (by default an error naming the address).
  void answerOthers(FakeAnswer answer) EXCLUDES(mu_);

  // Every request received so far, in order (without their callbacks).
  std::vector<Request> requests() const EXCLUDES(mu_);
  // How many requests named `url`.
  size_t count(const std::string& url) const EXCLUDES(mu_);

  Result<Response> send(const Context& ctx, const Request& request, const BodySink& sink = nullptr) override
      EXCLUDES(mu_);

 private:
  struct Script {
    std::vector<FakeAnswer> answers;
    size_t next = 0;
  };

  mutable Mutex mu_;
  std::map<std::string, Script> scripts_ GUARDED_BY(mu_);
  std::optional<FakeAnswer> others_ GUARDED_BY(mu_);
  std::vector<Request> requests_ GUARDED_BY(mu_);
};

}  // namespace pelora::testing
