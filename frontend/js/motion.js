// When anything moves besides the breaking strip. The root element carries
// "page-hidden" while the document is hidden (a minimised or hidden window,
// a background tab), "page-inactive" while it is hidden or its window is not
// the active one, and "page-fresh" for a minute after something new came in
// (the start, a breaking story, new stories in the strip). The style sheet
// plays the decorative loops only while fresh and active, and pauses the
// strip while hidden: with nothing new and nobody looking, nothing moves.
// Once settled, the strip steps from story to story (js/ticker.js) instead
// of gliding.

const FRESH_MS = 60000;

let freshTimer = null;
const freshListeners = [];

function setFresh(on) {
  const root = document.documentElement.classList;
  if (root.contains("page-fresh") === on) return;
  root.toggle("page-fresh", on);
  freshListeners.forEach((fn) => fn(on));
}

export function isFresh() {
  return document.documentElement.classList.contains("page-fresh");
}

// `fn(fresh)` runs whenever the page turns fresh or settles.
export function onFreshChange(fn) {
  freshListeners.push(fn);
}

function apply() {
  const hidden = document.hidden;
  const root = document.documentElement.classList;
  root.toggle("page-hidden", hidden);
  root.toggle("page-inactive", hidden || !document.hasFocus());
}

// Something new is on screen: the decorative loops play for a minute.
export function noteNews() {
  setFresh(true);
  clearTimeout(freshTimer);
  freshTimer = setTimeout(() => setFresh(false), FRESH_MS);
}

export function watchLooking() {
  document.addEventListener("visibilitychange", apply);
  window.addEventListener("focus", apply);
  window.addEventListener("blur", apply);
  apply();
}
