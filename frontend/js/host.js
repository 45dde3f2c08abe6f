// The page's only door to the backend: window.peloraHost, which the host
// (browser or desktop) injects before the page's scripts. Calls answer
// Promises; events reach the listeners given to on(). A method the backend
// does not offer yet fails with "unknown method NAME" and isMissing() tells
// such failures apart, so callers can fall back quietly.

function runtime() {
  const host = window.peloraHost;
  return host && typeof host.call === "function" ? host : null;
}

// Calls a backend method by name; a Promise of its JSON answer.
export function call(name, ...args) {
  const host = runtime();
  if (!host) return Promise.reject(new Error("The backend is not available"));
  try {
    return Promise.resolve(host.call(name, ...args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The same, with failures answered as undefined (background steps whose next
// natural occasion retries them).
export function callQuiet(name, ...args) {
  return call(name, ...args).catch(() => undefined);
}

// Writes that must reach the backend in the order the user made them (a
// slider sends every step, and each call runs on its own backend thread).
// Failures are ignored.
const queues = {};
export function callInOrder(queue, name, ...args) {
  const next = (queues[queue] || Promise.resolve()).then(() => call(name, ...args)).catch(() => {});
  queues[queue] = next;
  return next;
}

// Whether a failure means the method does not exist in this backend.
export function isMissing(error) {
  return !!error && /unknown method/i.test(String(error.message || error));
}

// A failure's message for people.
export function messageOf(error) {
  return error && error.message ? error.message : String(error);
}

// Subscribes to a pushed event; without an event facility the page runs
// without events.
export function on(event, fn) {
  const host = runtime();
  if (host && typeof host.on === "function") host.on(event, fn);
}
