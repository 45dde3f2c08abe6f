/*
 * Builds the page's host runtime and the policy that lets it run: runtimeSource wraps a host's
 * transport expression in the shared core script, scriptHash turns a script's bytes into the
 * SHA-256 Base64 text that contentSecurityPolicy puts in script-src, and withInlineScript places
 * that same script in the page unchanged, so the hash of the text the browser sees matches the
 * policy. The functions are pure string work with no shared state.
 */
#include "host/runtime.h"

#include <openssl/sha.h>

#include "core/text.h"

namespace pelora::host {

namespace {

// Listeners run in the order they were added; one that throws does not keep
// the others from their event (its error surfaces on its own later).
constexpr std::string_view kCoreHead = R"JS((function (transport) {
  'use strict';
  var listeners = {};
  function deliver(name, payload) {
    (listeners[name] || []).slice().forEach(function (fn) {
      try { fn(payload); } catch (err) { setTimeout(function () { throw err; }); }
    });
  }
  function call(name) {
    return transport.call(String(name), Array.prototype.slice.call(arguments, 1));
  }
  function on(name, fn) {
    if (typeof fn !== 'function') return;
    (listeners[name] = listeners[name] || []).push(fn);
  }
  Object.defineProperty(window, 'peloraHost', {
    value: Object.freeze({ call: call, on: on, kind: String(transport.kind || '') }),
    writable: false, configurable: false
  });
  transport.listen(deliver);
})()JS";

// Closes the call that kCoreHead leaves open with its final "(": a transport "T" yields "(function
// (transport) {...})(T);" followed by a newline, so the core runs at once with T as its argument.
constexpr std::string_view kCoreTail = ");\n";

}  // namespace

std::string runtimeSource(std::string_view transport) {
  std::string out;
  out.reserve(kCoreHead.size() + transport.size() + kCoreTail.size());
  out.append(kCoreHead).append(transport).append(kCoreTail);
  return out;
}

std::string scriptHash(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash covers the exact bytes given, so even one changed space in the runtime makes the
  // browser refuse it under the policy built from an older hash.
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  return text::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string contentSecurityPolicy(std::string_view runtimeHash) {
  // runtimeHash is pasted in as it is, so it must be the Base64 text from scriptHash, with no
  // prefix of its own.
  return "default-src 'self'; script-src 'self' 'sha256-" + std::string(runtimeHash) +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string withInlineScript(std::string_view html, std::string_view script) {
  // The element holds `script` exactly, so its hash is scriptHash(script).
  constexpr std::string_view kOpen = "<script>", kClose = "</script>\n";
  std::string out;
  out.reserve(html.size() + kOpen.size() + script.size() + kClose.size());
  // The search is case-sensitive, so a page whose first tag is written "<SCRIPT" gets the runtime
  // at its end instead.
  const size_t at = html.find("<script");
  out.append(html.substr(0, at));
  out.append(kOpen).append(script).append(kClose);
  if (at != std::string_view::npos) out.append(html.substr(at));
  return out;
}

}  // namespace pelora::host
