// The host runtime of the browser host: the script that gives the page
// window.peloraHost — call(name, ...args) answering a Promise of the JSON
// result over POST /bridge/NAME, and on(event, fn) over the /events stream —
// and its placement into the document. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::web {

// The runtime as an inline <script> element.
std::string_view runtimeScript();
// The SHA-256 of the script's text (between its tags), in Base64: how the
// page's Content-Security-Policy lets this one inline script run.
const std::string& runtimeScriptHash();

// `html` with the runtime placed right before its first "<script" tag (at
// the end of the document when it has none).
std::string injectRuntime(std::string_view html);

}  // namespace pelora::host::web
