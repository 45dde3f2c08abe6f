#include "net/curl_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/files.h"
#include "core/mutex.h"
#include "core/text.h"
#include "net/proxy_env.h"

namespace pelora::net {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// Body bytes waiting for the sender beyond this pause the transfer until the
// sender has taken them, so a slow reader never holds more than about this.
constexpr size_t kPauseAt = 1 << 20;
// The system's trust store, when libcurl does not name its own.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr size_t kMaxCaBundle = 64 << 20;
const char* const kClosed = "http client closed";

// One exchange. The sender prepares it and hands it to the loop; from then
// on the handle and the fields above `mu` belong to the loop thread, and
// the two sides meet only through the fields guarded by `mu`.
struct Transfer {
  EasyHandle easy;
  SlistHandle headerList;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string hostKey;
  Headers receiving;  // header lines of the response being read
  bool headTaken = false;
  bool counted = false;  // counted in the loop's per-host tally
  std::chrono::milliseconds responseHeaderLimit{0};
  std::chrono::steady_clock::time_point started;
  bool headerTimedOut = false;

  Mutex mu;
  std::condition_variable_any changed;
  bool headReady GUARDED_BY(mu) = false;
  bool headDelivered GUARDED_BY(mu) = false;
  Response head GUARDED_BY(mu);
  std::deque<std::string> chunks GUARDED_BY(mu);
  size_t buffered GUARDED_BY(mu) = 0;
  bool paused GUARDED_BY(mu) = false;
  bool finished GUARDED_BY(mu) = false;
  std::optional<Error> failure GUARDED_BY(mu);
  bool cancelled GUARDED_BY(mu) = false;  // the sender's context was cancelled
  bool abandoned GUARDED_BY(mu) = false;  // the sender has left
};

// What the sender takes from its transfer in one step.
struct Delivery {
  bool ended = false;  // cancelled, or the deadline passed
  std::optional<Response> head;
  std::deque<std::string> chunks;
  bool wasPaused = false;
  bool finished = false;
  std::optional<Error> failure;
};

Delivery nextDelivery(Transfer& t, const std::optional<Context::SteadyTime>& deadline) {
  Delivery d;
  MutexLock lock(t.mu);
  for (;;) {
    // A body that keeps streaming must not outlive the deadline either.
    if (t.cancelled || (deadline && !t.finished && std::chrono::steady_clock::now() >= *deadline)) {
      d.ended = true;
      return d;
    }
    if (t.headReady && !t.headDelivered) {
      t.headDelivered = true;
      d.head = t.head;
      return d;
    }
    if (!t.chunks.empty()) {
      d.chunks.swap(t.chunks);
      t.buffered = 0;
      d.wasPaused = t.paused;
      t.paused = false;
      return d;
    }
    if (t.finished) {
      d.finished = true;
      d.failure = t.failure;
      return d;
    }
    if (deadline) {
      t.changed.wait_until(t.mu, *deadline);
    } else {
      t.changed.wait(t.mu);
    }
  }
}

// The loop thread records the final response's status line and headers when
// its first body byte arrives, or when the exchange ends without a body.
void takeHead(Transfer& t) {
  if (t.headTaken) return;
  t.headTaken = true;
  Response head;
  long code = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  char* url = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &url);
  head.status = static_cast<int>(code);
  head.url = url != nullptr ? url : "";
  head.headers = std::move(t.receiving);
  MutexLock lock(t.mu);
  t.head = std::move(head);
  t.headReady = true;
  t.changed.notify_all();
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (text::startsWith(line, "HTTP/")) {  // a new response (after 1xx or a redirect)
    t.receiving.clear();
    return length;
  }
  bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  line = text::trimAscii(line);
  if (line.empty()) return length;
  if (continuation) {
    if (!t.receiving.empty()) t.receiving.back().second.append(" ").append(line);
    return length;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t.receiving.emplace_back(std::string(line.substr(0, colon)), std::string(text::trimAscii(line.substr(colon + 1))));
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t length = size * count;
  takeHead(t);
  MutexLock lock(t.mu);
  if (t.abandoned) return 0;  // ends the exchange; the loop drops it
  if (t.buffered >= kPauseAt) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // the same bytes come again after resuming
  }
  t.chunks.emplace_back(data, length);
  t.buffered += length;
  t.changed.notify_all();
  return length;
}

// Enforces the limit on waiting for the response's status line once the
// request has gone out.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code != 0) return 0;
  curl_off_t sentAfter = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &sentAfter);
  if (sentAfter <= 0) return 0;
  auto sentAt = t.started + std::chrono::microseconds(sentAfter);
  if (std::chrono::steady_clock::now() - sentAt < t.responseHeaderLimit) return 0;
  t.headerTimedOut = true;
  return 1;
}

// "scheme://host:port" in lower case: the key of the per-host tally.
std::string hostKeyOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return text::asciiLowerCopy(url);
  size_t end = url.find_first_of("/?#", start + 3);
  return text::asciiLowerCopy(url.substr(0, end));
}

// The same file, however it is named.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// The system bundle followed by the extra bundles named by SSL_CERT_FILE and
// CURL_CA_BUNDLE; empty when they name no other file than the system's own
// (many systems set them to it), so libcurl keeps its own cached store.
std::string readCaBundles() {
  std::string systemPath = kSystemCaBundle;
  if (EasyHandle probe{curl_easy_init()}) {
    char* builtIn = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) {
      systemPath = builtIn;
    }
  }
  std::vector<std::string> taken{systemPath};
  std::string extra;
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const char* path = std::getenv(name);
    if (path == nullptr || *path == '\0') continue;
    if (std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return t == path || sameFile(t, path); })) {
      continue;
    }
    taken.emplace_back(path);
    if (auto bytes = readFileLimited(path, kMaxCaBundle)) extra.append(*bytes).append("\n");
  }
  if (extra.empty()) return "";
  std::string bundle;
  if (auto bytes = readFileLimited(systemPath, kMaxCaBundle)) bundle.append(*bytes).append("\n");
  return bundle + extra;
}

struct TrustStoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, TrustStoreFree>;

// The certificates of a PEM bundle as one store; null when there are none.
TrustStore makeTrustStore(const std::string& pem) {
  if (pem.empty()) return nullptr;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  TrustStore store(X509_STORE_new());
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store.get(), cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the bundle reads as an error
  if (added == 0) return nullptr;
  return store;
}

// Gives a new TLS context the shared store (each context holds a reference).
CURLcode useTrustStore(CURL*, void* sslContext, void* store) {
  auto* shared = static_cast<X509_STORE*>(store);
  X509_STORE_up_ref(shared);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), shared);
  return CURLE_OK;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const ClientConfig& config)
      : config_(config),
        proxies_(ProxyEnv::read()),
        trustStore_(makeTrustStore(readCaBundles())),
        multi_(curl_multi_init()) {
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(config_.maxIdle));
    loop_ = std::thread([this] { run(); });
  }

  ~CurlClient() override {
    {
      MutexLock lock(mu_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    loop_.join();
    // Senders woken by the shutdown may still be leaving send().
    MutexLock lock(mu_);
    while (senders_ > 0) sendersLeft_.wait(mu_);
  }

  Result<Response> send(const Context& ctx, const Request& request, const BodySink& sink) override {
    if (ctx.done()) return fail(ctx.err());
    auto prepared = prepare(request);
    if (!prepared) return fail(prepared.error());
    std::shared_ptr<Transfer> transfer = std::move(*prepared);
    {
      MutexLock lock(mu_);
      if (stopping_) return fail(kClosed);
      ++senders_;
      toAdd_.push_back(transfer);
    }
    curl_multi_wakeup(multi_.get());
    Result<Response> result = await(ctx, transfer, request, sink);
    MutexLock lock(mu_);
    if (--senders_ == 0) sendersLeft_.notify_all();
    return result;
  }

 private:
  Result<std::shared_ptr<Transfer>> prepare(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return fail("unsupported method " + request.method);
    auto t = std::make_shared<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy) return fail("cannot create a transfer");
    CURL* h = t->easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, config_.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(config_.maxRedirects));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.overall.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.tlsHandshake.count()));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(config_.idleLifetime.count()));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    std::string proxy = proxyFor(proxies_, request.url);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // copied by libcurl; "" is a direct connection
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxies_.noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (trustStore_) {
      // One store, parsed once, shared by every connection's TLS context.
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trustStore_.get());
    }
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (config_.responseHeader.count() > 0) {
      t->responseHeaderLimit = config_.responseHeader;
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    // The headers go out as given: an empty value needs curl's "Name;" form,
    // and curl's own "Accept: */*" is withheld when the request names none.
    bool namesAccept = false;
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown != nullptr) list = grown;
    };
    for (const auto& [name, value] : request.headers) {
      if (text::equalsIgnoreAsciiCase(name, "Accept")) namesAccept = true;
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!namesAccept) append("Accept:");
    t->headerList.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    t->hostKey = hostKeyOf(request.url);
    return t;
  }

  Result<Response> await(const Context& ctx, const std::shared_ptr<Transfer>& t, const Request& request,
                         const BodySink& sink) {
    auto subscription = ctx.onCancel([t] {
      MutexLock lock(t->mu);
      t->cancelled = true;
      t->changed.notify_all();
    });
    std::optional<Context::SteadyTime> deadline = ctx.deadline();
    Response response;
    for (;;) {
      Delivery d = nextDelivery(*t, deadline);
      if (d.ended) {
        drop(t);
        std::string why = ctx.err();
        return fail(why.empty() ? "context deadline exceeded" : why);
      }
      if (d.head) {
        response = std::move(*d.head);
        if (request.onHeaders && !request.onHeaders(response)) {
          drop(t);
          return response;
        }
        continue;
      }
      if (!d.chunks.empty()) {
        for (const std::string& chunk : d.chunks) {
          if (!sink) {
            response.body.append(chunk);
          } else if (!sink(chunk)) {
            drop(t);
            return response;
          }
        }
        if (d.wasPaused) resume(t);
        continue;
      }
      if (d.failure) return fail(*d.failure);
      return response;
    }
  }

  // The sender leaves its transfer; the loop takes it out of the multi handle.
  void drop(const std::shared_ptr<Transfer>& t) {
    {
      MutexLock lock(t->mu);
      t->abandoned = true;
    }
    {
      MutexLock lock(mu_);
      toDrop_.push_back(t);
    }
    curl_multi_wakeup(multi_.get());
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    {
      MutexLock lock(mu_);
      toResume_.push_back(t);
    }
    curl_multi_wakeup(multi_.get());
  }

  // The loop thread: the only user of the multi handle and of every running
  // transfer's easy handle.
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adding, dropping, resuming;
      bool stop = false;
      {
        MutexLock lock(mu_);
        adding.swap(toAdd_);
        dropping.swap(toDrop_);
        resuming.swap(toResume_);
        stop = stopping_;
      }
      for (auto& t : adding) start(std::move(t));
      for (auto& t : dropping) remove(*t);
      for (auto& t : resuming) {
        if (running_.count(t.get()) != 0) curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
      }
      if (stop) break;
      int active = 0;
      curl_multi_perform(multi_.get(), &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        complete(*t, message->data.result);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    // Shutting down: every exchange still running fails.
    std::vector<Transfer*> remaining;
    for (auto& [raw, owner] : running_) remaining.push_back(raw);
    for (Transfer* t : remaining) {
      std::shared_ptr<Transfer> owner = remove(*t);
      finish(*t, Error(kClosed));
    }
  }

  void start(std::shared_ptr<Transfer> t) {
    {
      MutexLock lock(t->mu);
      if (t->abandoned) return;
    }
    // Only the first few concurrent exchanges with a host keep their
    // connection for reuse, so at most that many idle ones per host remain.
    if (++perHost_[t->hostKey] > config_.maxIdlePerHost) curl_easy_setopt(t->easy.get(), CURLOPT_FORBID_REUSE, 1L);
    t->counted = true;
    t->started = std::chrono::steady_clock::now();
    CURLMcode added = curl_multi_add_handle(multi_.get(), t->easy.get());
    if (added != CURLM_OK) {
      uncount(*t);
      finish(*t, Error(curl_multi_strerror(added)));
      return;
    }
    running_.emplace(t.get(), std::move(t));
  }

  void uncount(Transfer& t) {
    if (!t.counted) return;
    t.counted = false;
    auto it = perHost_.find(t.hostKey);
    if (it != perHost_.end() && --it->second <= 0) perHost_.erase(it);
  }

  // Takes a transfer out of the multi handle; the last reference may go with it.
  std::shared_ptr<Transfer> remove(Transfer& t) {
    auto it = running_.find(&t);
    if (it == running_.end()) return nullptr;
    std::shared_ptr<Transfer> owner = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_.get(), t.easy.get());
    uncount(t);
    return owner;
  }

  void complete(Transfer& t, CURLcode code) {
    std::shared_ptr<Transfer> owner = remove(t);
    if (!owner) return;
    if (code == CURLE_OK) {
      takeHead(t);
      finish(t, std::nullopt);
      return;
    }
    std::string why;
    if (t.headerTimedOut) {
      why = "timeout awaiting response headers";
    } else if (t.errorText[0] != '\0') {
      why = t.errorText;
    } else {
      why = curl_easy_strerror(code);
    }
    finish(t, Error(why));
  }

  static void finish(Transfer& t, std::optional<Error> failure) {
    MutexLock lock(t.mu);
    t.finished = true;
    t.failure = std::move(failure);
    t.changed.notify_all();
  }

  const ClientConfig config_;
  const ProxyEnv proxies_;
  const TrustStore trustStore_;  // null: libcurl's own trust store
  MultiHandle multi_;

  Mutex mu_;
  std::condition_variable_any sendersLeft_;
  std::vector<std::shared_ptr<Transfer>> toAdd_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Transfer>> toDrop_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Transfer>> toResume_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  int senders_ GUARDED_BY(mu_) = 0;

  // Loop thread only.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> running_;
  std::unordered_map<std::string, int> perHost_;

  std::thread loop_;  // last: starts after everything above exists
};

}  // namespace

std::shared_ptr<HttpClient> makeCurlClient(const ClientConfig& config) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlClient>(config);
}

HttpClient& httpClient() {
  static const std::shared_ptr<HttpClient> client = makeCurlClient(feedClientConfig());
  return *client;
}

}  // namespace pelora::net
