/*
 * Serves the page and its pictures to the web view through a custom URI scheme. registerIn hooks
 * onRequest into a WebKit context and marks the scheme secure and CORS-enabled. serve answers GET
 * or HEAD requests for embedded assets at once on the GTK thread. Any other path, and any request
 * with another method, goes to the image handler on a task from the TaskGroup, whose answer is
 * posted back through the MainLoop. finish builds every response with its headers. The document at
 * "/" or "/index.html" is rebuilt on each request, with the runtime inline and a policy naming
 * that script's hash.
 */
#include "host/desktop/page_scheme.h"

#include <memory>
#include <optional>

#include "host/assets.h"
#include "host/desktop/desktop_runtime.h"
#include "host/runtime.h"

namespace pelora::host::desktop {

namespace {

// Drops the extra reference that serve takes on a request it answers later.
struct RequestUnref {
  void operator()(WebKitURISchemeRequest* r) const { g_object_unref(r); }
};
using RequestRef = std::unique_ptr<WebKitURISchemeRequest, RequestUnref>;

// The runtime every document carries inline, and the policy that lets
// exactly that script run besides the page's own files.
struct Runtime {
  std::string script;
  std::string policy;
};

const Runtime& runtime() {
  // Built once, on first use. The policy carries the hash of exactly this inline runtime, so the
  // document and its policy always agree.
  static const Runtime r{desktopRuntime(), contentSecurityPolicy(scriptHash(desktopRuntime()))};
  return r;
}

// Finishes `request` with `body`, which the response stream keeps alive
// (static page bytes are not copied). `policy`, when given, is the
// document's Content-Security-Policy.
void finish(WebKitURISchemeRequest* request, int status, std::string_view contentType, std::string_view cacheControl,
            GBytes* body, const std::string& policy = {}) {
  // finish takes over the caller's reference to body: the stream holds its own, and the
  // g_bytes_unref at the end drops the caller's.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  const std::string type(contentType);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type as a header too, or fetch() would not see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!cacheControl.empty()) soup_message_headers_append(headers, "Cache-Control", std::string(cacheControl).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Only the document is passed a policy, so only it gets the Content-Security-Policy and
  // Referrer-Policy headers.
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

// A 404 with no body and no-store, so a missing picture is asked for again next time.
ImageAnswer fallbackImageAnswer(const std::string&) {
  ImageAnswer answer;
  answer.status = 404;
  answer.contentType = "image/gif";
  answer.cacheControl = "no-store";
  return answer;
}

PageScheme::PageScheme(MainLoop& loop, TaskGroup& tasks, ImageHandler images, DocumentSource document)
    : loop_(loop),
      tasks_(tasks),
      images_(images ? std::move(images) : ImageHandler(fallbackImageAnswer)),
      document_(std::move(document)) {}

void PageScheme::registerIn(WebKitWebContext* context) {
  // this is passed as user data with no destroy notify, so the scheme must stay alive as long as
  // the context may call it.
  webkit_web_context_register_uri_scheme(context, kScheme, &PageScheme::onRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void PageScheme::onRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageScheme*>(self)->serve(request);
}

void PageScheme::serve(WebKitURISchemeRequest* request) {
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is treated as "/".
  std::string path = rawPath != nullptr && *rawPath != '\0' ? rawPath : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method counts as a GET. Any other method skips the assets entirely.
  const bool get = method == nullptr || g_strcmp0(method, "GET") == 0 || g_strcmp0(method, "HEAD") == 0;

  if (const Asset* asset = get ? findAsset(path) : nullptr) {
    if (path == "/" || path == "/index.html") {
      // The document as the page's start writes it (its saved first screen),
      // with the runtime inline.
      const std::string index = document_ ? document_(asset->bytes) : std::string(asset->bytes);
      // The string lives on the heap and is owned by the GBytes through its free function, which
      // deletes it when the last reference goes.
      auto* page = new std::string(withInlineScript(index, runtime().script));
      GBytes* bytes = g_bytes_new_with_free_func(
          page->data(), page->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, page);
      finish(request, 200, asset->contentType, "no-store", bytes, runtime().policy);
      return;
    }
    // Static bytes point into the embedded asset without a copy. no-cache lets WebKit keep the
    // file but check it again.
    finish(request, 200, asset->contentType, "no-cache", g_bytes_new_static(asset->bytes.data(), asset->bytes.size()));
    return;
  }
  // Everything else may read the disk: answered off the GTK thread.
  RequestRef ref(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)));
  auto answerLater = [this, path = std::move(path),
                      ref = std::shared_ptr<WebKitURISchemeRequest>(ref.release(), RequestUnref())]() mutable {
    // This runs on a task thread, so the handler never holds up the window.
    auto answer = std::make_shared<ImageAnswer>(images_(path));
    // finish must run on the GTK thread, so the answer is posted back to the loop.
    loop_.post([ref = std::move(ref), answer] {
      auto* body = new std::string(std::move(answer->body));
      GBytes* bytes = g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
      finish(ref.get(), answer->status, answer->contentType, answer->cacheControl, bytes);
    });
  };
  // When the task group will not take the work, the request is answered at once with an empty 503.
  if (!tasks_.spawn(answerLater)) {
    finish(request, 503, "text/plain", "no-store", g_bytes_new_static("", 0));
  }
}

}  // namespace pelora::host::desktop
