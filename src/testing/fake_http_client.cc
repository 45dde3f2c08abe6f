/*
 * Answers requests from per-address scripts kept under one mutex, falling back to the catch-all
 * answer or to an error, and records each request first. send picks its answer inside the lock,
 * then waits, fails or builds the response outside it, so a hanging or delayed answer does not
 * hold the lock against other callers or the setters.
 */
#include "testing/fake_http_client.h"

#include <algorithm>

namespace pelora::testing {

void FakeHttpClient::answer(const std::string& url, FakeAnswer answer) {
  MutexLock lock(mu_);
  scripts_[url] = Script{{std::move(answer)}, 0};
}

void FakeHttpClient::answerInTurn(const std::string& url, std::vector<FakeAnswer> answers) {
  MutexLock lock(mu_);
  scripts_[url] = Script{std::move(answers), 0};
}

void FakeHttpClient::answerOthers(FakeAnswer answer) {
  MutexLock lock(mu_);
  others_ = std::move(answer);
}

std::vector<Request> FakeHttpClient::requests() const {
  MutexLock lock(mu_);
  return requests_;
}

size_t FakeHttpClient::count(const std::string& url) const {
  MutexLock lock(mu_);
  return static_cast<size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.url == url; }));
}

Result<Response> FakeHttpClient::send(const Context& ctx, const Request& request, const BodySink& sink) {
  FakeAnswer answer;
  {
    MutexLock lock(mu_);
    Request recorded = request;
    recorded.onHeaders = nullptr;
    requests_.push_back(std::move(recorded));
    auto it = scripts_.find(request.url);
    if (it != scripts_.end() && !it->second.answers.empty()) {
      Script& script = it->second;
      // The index is clamped so the last answer repeats: with three answers, successive calls get
      // answers 0, 1, 2, 2, 2.
      answer = script.answers[std::min(script.next, script.answers.size() - 1)];
      if (script.next < script.answers.size()) ++script.next;
    } else if (others_) {
      answer = *others_;
    } else {
      answer.error = "no answer scripted for " + request.url;
    }
  }
  // A context that has already ended fails the request before any delay or scripted answer
  // applies.
  if (ctx.done()) return fail(ctx.err());
  if (answer.hang) {
    ctx.wait();
    return fail(ctx.err());
  }
  if (answer.delay.count() > 0 && ctx.waitFor(answer.delay)) return fail(ctx.err());
  if (!answer.error.empty()) return fail(answer.error);

  Response response;
  response.status = answer.status;
  response.url = answer.finalUrl.empty() ? request.url : answer.finalUrl;
  response.headers = answer.headers;
  // An onHeaders callback that answers false ends the exchange with the status and headers only,
  // and no body.
  if (request.onHeaders && !request.onHeaders(response)) return response;
  if (request.method == "HEAD") return response;
  if (!sink) {
    response.body = std::move(answer.body);
    return response;
  }
  std::string_view rest = answer.body;
  // With chunkSize 4 and a 10-byte body the sink gets 4, 4 and 2 bytes; a sink answering false
  // stops the rest, yet the response is still returned as a success.
  size_t piece = answer.chunkSize == 0 ? rest.size() : answer.chunkSize;
  while (!rest.empty()) {
    std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    if (!sink(chunk)) break;
  }
  return response;
}

}  // namespace pelora::testing
