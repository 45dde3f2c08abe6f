#include "host/web/runtime.h"

#include "host/runtime.h"

namespace pelora::host::web {

namespace {

// Calls go out as POST /bridge/NAME with the arguments as a JSON array and
// the bridge token in a header (the page-session cookie does not open the
// bridge); an answer that is not 2xx rejects with its "error" text.
// Events arrive on one EventSource, opened at once so that no push made
// during boot is missed, and reconnect on their own.
constexpr std::string_view kTransportHead = R"JS({
  kind: 'browser',
  call: function (name, args) {
    return fetch('/bridge/' + encodeURIComponent(name), {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Pelora-Token': token },
      body: JSON.stringify(args)
    }).then(function (res) {
      return res.text().then(function (text) {
        var value = null;
        if (text) {
          try { value = JSON.parse(text); } catch (err) {
            throw new Error(res.ok ? 'malformed answer from ' + name : 'HTTP ' + res.status);
          }
        }
        if (!res.ok) throw new Error(value && value.error ? value.error : 'HTTP ' + res.status);
        return value;
      });
    });
  },
  listen: function (deliver) {
    if (typeof EventSource !== 'function') return;
    var source = new EventSource('/events');
    ['breaking', 'live_stats', 'category_update'].forEach(function (name) {
      source.addEventListener(name, function (e) {
        var payload;
        try { payload = JSON.parse(e.data); } catch (err) { return; }
        deliver(name, payload);
      });
    });
  }
})JS";

}  // namespace

std::string runtimeScript(std::string_view bridgeToken) {
  // The token is kept in a closure of its own: the page's scripts never see
  // it as a global.
  const std::string transport =
      "(function (token) { return " + std::string(kTransportHead) + "; })('" + std::string(bridgeToken) + "')";
  return runtimeSource(transport);
}

}  // namespace pelora::host::web
