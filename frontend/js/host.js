// The page's only door to the backend: window.peloraHost, which the host
// (browser or desktop) injects before the page's scripts. Calls answer
// Promises; events reach the listeners given to on(). A method the backend
// does not offer yet fails with "unknown method NAME" and isMissing() tells
// such failures apart, so callers can fall back quietly. In the browser host
// the program can stop while the page stays open: a call that cannot reach
// it at all (confirmed by a second one) marks the program stopped for the
// rest of the page's life. Outside addresses open through openExternal().

function runtime() {
  const host = window.peloraHost;
  return host && typeof host.call === "function" ? host : null;
}

// Which host runs the page: "browser" (the loopback browser host) or
// "desktop" (the program's own window); empty when the runtime does not say.
export function hostKind() {
  const host = runtime();
  return (host && typeof host.kind === "string" && host.kind) || "";
}

let stopped = false;
const stopListeners = [];

// Whether the program behind the page has stopped answering altogether.
export function programStopped() {
  return stopped;
}

// `fn` runs once, when the program is found stopped.
export function onProgramStopped(fn) {
  stopListeners.push(fn);
}

// In the browser host every answer of the program, errors included, arrives
// as an Error with its text; a TypeError means the request never reached
// it. One such failure may be a connection cut by chance, so a second call
// confirms before the page says so.
async function noteUnreachable(host, error) {
  if (stopped || hostKind() !== "browser" || !(error instanceof TypeError)) return;
  try {
    await host.call("AppVersion");
    return;
  } catch (e) {
    if (!(e instanceof TypeError) || stopped) return;
  }
  stopped = true;
  for (const fn of stopListeners) fn();
}

// Calls a backend method by name; a Promise of its JSON answer. When it
// rejects because the program has stopped, programStopped() already says so.
export function call(name, ...args) {
  const host = runtime();
  if (!host) return Promise.reject(new Error("The backend is not available"));
  let answer;
  try {
    answer = Promise.resolve(host.call(name, ...args));
  } catch (e) {
    return Promise.reject(e);
  }
  return answer.catch(async (e) => {
    await noteUnreachable(host, e);
    throw e;
  });
}

// Opens a web address outside the page. The browser host's page opens it
// itself, in a new tab that cannot reach back into this one; in the desktop
// window the backend hands it to the system browser. Only http and https
// addresses are opened.
export function openExternal(url) {
  const target = String(url || "");
  if (!target.startsWith("http://") && !target.startsWith("https://")) return;
  if (hostKind() === "browser") window.open(target, "_blank", "noopener");
  else call("OpenExternal", target).catch(() => {});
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
