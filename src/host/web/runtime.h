// The host runtime of the browser host: the script that gives the page
// window.peloraHost — call(name, ...args) answering a Promise of the JSON
// result over POST /bridge/NAME, carrying the run's bridge token in a header,
// and on(event, fn) over the /events stream. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::web {

// The runtime's JavaScript (no <script> element; host::withInlineScript
// places it and host::scriptHash names it in the page's policy), whose calls
// carry `bridgeToken` (letters and digits) in the X-Pelora-Token header.
std::string runtimeScript(std::string_view bridgeToken);

}  // namespace pelora::host::web
