// The host runtime of the browser host: the script that gives the page
// window.peloraHost — call(name, ...args) answering a Promise of the JSON
// result over POST /bridge/NAME, carrying the run's bridge token in a header,
// and on(event, fn) over the /events stream — and its placement into the
// document. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::web {

// The runtime as an inline <script> element whose calls carry `bridgeToken`
// (letters and digits) in the X-Pelora-Token header.
std::string runtimeScript(std::string_view bridgeToken);
// The SHA-256 of an inline script's text (between its tags), in Base64: how
// the page's Content-Security-Policy lets this one inline script run.
std::string scriptHash(std::string_view scriptElement);

// `html` with `runtime` placed right before its first "<script" tag (at the
// end of the document when it has none).
std::string injectRuntime(std::string_view html, std::string_view runtime);

}  // namespace pelora::host::web
