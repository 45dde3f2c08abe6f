#include "host/runtime.h"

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

constexpr std::string_view kCoreTail = ");\n";

}  // namespace

std::string runtimeSource(std::string_view transport) {
  std::string out;
  out.reserve(kCoreHead.size() + transport.size() + kCoreTail.size());
  out.append(kCoreHead).append(transport).append(kCoreTail);
  return out;
}

}  // namespace pelora::host
