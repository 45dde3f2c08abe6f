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

}  // namespace pelora::host
