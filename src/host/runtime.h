// The host runtime the page talks through, shared by both hosts:
// window.peloraHost with call(name, ...args) answering a Promise of the JSON
// result, on(event, fn), and kind, which host runs the page ("browser" or
// "desktop"). Each host supplies the transport that carries calls and events
// (HTTP and server-sent events for the browser host, WebKit script messages
// for the desktop window). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host {

// The runtime's JavaScript (no <script> element) around `transport`, a
// JavaScript expression of an object with kind (the host's name),
// call(name, args) → Promise of the decoded result, and listen(deliver),
// which hands every event to deliver(name, payload).
std::string runtimeSource(std::string_view transport);

// The SHA-256 of `script` in Base64: how a Content-Security-Policy names the
// one inline script it lets run.
std::string scriptHash(std::string_view script);

// The page's Content-Security-Policy, the same in both hosts: the page's own
// files and the inline runtime whose hash is `runtimeHash` (scriptHash), no
// inline handlers, pictures from the host and data: addresses, connections
// to the host only, and no framing.
std::string contentSecurityPolicy(std::string_view runtimeHash);

// `html` with `script` as an inline <script> element placed right before its
// first "<script" tag (at the end of the document when it has none).
std::string withInlineScript(std::string_view html, std::string_view script);

}  // namespace pelora::host
