#include "host/desktop/desktop_runtime.h"

#include "host/runtime.h"

namespace pelora::host::desktop {

namespace {

// The host answers every call with {status, body}: status 200 with the JSON
// result, or another status with {"error": text}. Events come through
// window.__peloraDeliver. A press on a drag region becomes a window move
// once the pointer has travelled a few pixels with the button held, so a
// plain click or a double click still reaches the page.
constexpr std::string_view kTransport = R"JS({
  kind: 'desktop',
  call: function (name, args) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (window.top !== window) return Promise.reject(new Error('the desktop bridge serves the main frame only'));
    if (!handlers || !handlers.peloraCall) return Promise.reject(new Error('the desktop bridge is missing'));
    return handlers.peloraCall.postMessage({ name: name, args: JSON.stringify(args) }).then(function (answer) {
      var value = null;
      if (answer && answer.body) {
        try { value = JSON.parse(answer.body); } catch (err) { throw new Error('malformed answer from ' + name); }
      }
      if (!answer || answer.status !== 200) {
        throw new Error(value && value.error ? value.error : 'bridge status ' + (answer && answer.status));
      }
      return value;
    });
  },
  listen: function (deliver) {
    Object.defineProperty(window, '__peloraDeliver', { value: deliver, writable: false, configurable: false });
    var press = null;
    function dragRegion(node) {
      var el = node && node.nodeType === 1 ? node : node && node.parentElement;
      return !!el && getComputedStyle(el).getPropertyValue('--window-drag').trim() === 'drag';
    }
    document.addEventListener('mousedown', function (e) {
      press = e.button === 0 && e.detail < 2 && dragRegion(e.target) ? { x: e.screenX, y: e.screenY } : null;
    }, true);
    document.addEventListener('mousemove', function (e) {
      if (!press) return;
      if (!(e.buttons & 1)) { press = null; return; }
      if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 4) return;
      press = null;
      window.webkit.messageHandlers.peloraDrag.postMessage('move');
    }, true);
    document.addEventListener('mouseup', function () { press = null; }, true);
  }
})JS";

constexpr std::string_view kPaintReport = R"JS((function () {
  'use strict';
  var reported = false;
  function check() {
    if (reported || !document.querySelector('#view [data-open]')) return;
    reported = true;
    requestAnimationFrame(function () { window.webkit.messageHandlers.peloraPaint.postMessage('home'); });
  }
  new MutationObserver(check).observe(document.documentElement, { childList: true, subtree: true });
  check();
})();
)JS";

}  // namespace

const std::string& desktopRuntime() {
  static const std::string source = runtimeSource(kTransport);
  return source;
}

std::string_view paintReportScript() {
  return kPaintReport;
}

std::string eventScript(std::string_view event, std::string_view payloadJson) {
  // JSON text is a JavaScript expression, so the payload goes in as it is.
  std::string script = "window.__peloraDeliver && window.__peloraDeliver(\"";
  script.append(event).append("\", ").append(payloadJson.empty() ? "null" : payloadJson).append(");");
  return script;
}

}  // namespace pelora::host::desktop
