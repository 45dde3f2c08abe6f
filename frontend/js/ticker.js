// The breaking strip: up to 24 stories, painted twice back to back so the
// loop has no seam, moving at 6 seconds per story (at least 24 seconds per
// loop), their titles in Persian when translation is on. With no stories it
// says why: still checking, offline, or up to date.
//
// For the keyboard the strip is one stop: one item of the first run takes
// Tab (the one shown at the strip's start edge when focus arrives), the
// arrow keys, Home and End move between the items. While an item holds focus
// the track is held still (class "held") with that item in view, and it
// moves on from the same place when focus leaves.
//
// Once nothing new has come for a minute (js/motion.js), the strip stops
// gliding and steps on by one story every six seconds (class "stepping"),
// so that it asks for one frame a step rather than one each refresh of the
// display; news makes it glide again from where it stands.

import { html, charCount } from "./format.js";
import { $, setHTML } from "./dom.js";
import { t } from "./text.js";
import { age } from "./cards.js";
import { translationOn, known, translateTexts } from "./translate.js";
import { knownOffline } from "./status.js";
import { isFresh, onFreshChange } from "./motion.js";

const MAX = 24;
const TRANSLATED = 10;
const STEP_MS = 6000;

let stories = [];
let checked = false; // a ticker list has been asked for since boot
let pass = 0;
let roving = 0; // index of the item that takes Tab
let painting = false; // the track is being replaced: focus moves are ours
let tabbing = false; // a Tab key press is moving focus right now
let stepTimer = null;

export function tickerStory(id) {
  return stories.find((a) => a && a.id === id) || null;
}

// Marks that the backend has been asked, so an empty list means what it says.
export function tickerChecked() {
  checked = true;
}

export function renderTicker(list) {
  if (Array.isArray(list)) stories = list.filter((a) => a && a.id).slice(0, MAX);
  const track = $("tickerTrack");
  if (!stories.length) {
    release();
    stopStepping();
    track.classList.remove("moving");
    track.style.removeProperty("--ticker-dur");
    const key = knownOffline() ? "tickerOffline" : checked ? "nothingNew" : "tickerChecking";
    setHTML(track, html`<span class="ticker-empty">${t(key)}</span>`);
    return;
  }
  paintTicker();
  if (translationOn()) translateTicker();
}

function paintTicker() {
  const track = $("tickerTrack");
  const on = translationOn();
  const focused = focusedItem();
  const keepId = focused && focused.getAttribute("data-open");
  const at = stories.findIndex((a) => a.id === keepId);
  roving = at >= 0 ? at : Math.min(roving, stories.length - 1);
  const items = (focusable) =>
    stories.map(
      (a, i) =>
        html`<span class="ticker-item" data-open="${a.id}"${
          focusable && html` tabindex="${i === roving ? "0" : "-1"}" role="link"`
        }><span class="ticker-time">${age(a.published)}</span><span class="ticker-dot"></span><span class="ticker-title" dir="auto">${
          (on && known(a.title)) || a.title
        }</span></span>`,
    );
  painting = true;
  setHTML(track, html`<div class="ticker-copy">${items(true)}</div><div class="ticker-copy" aria-hidden="true">${items(false)}</div>`);
  track.style.setProperty("--ticker-dur", Math.max(24, 6 * stories.length) + "s");
  if (!focused) track.style.removeProperty("animation-delay");
  track.classList.remove("moving");
  void track.offsetWidth;
  track.classList.add("moving");
  if (!isFresh()) startStepping(focused ? offsetNow(track) : 0);
  if (focused) {
    // The strip held focus: the same story (or the one in its place) keeps it.
    const item = firstRun()[roving];
    if (item) {
      item.focus({ preventScroll: true });
      bringIntoView(item);
    } else release();
  }
  painting = false;
}

// ---------- Keyboard ----------

function firstRun() {
  return Array.from(document.querySelectorAll("#tickerTrack .ticker-copy:first-child .ticker-item"));
}

function focusedItem() {
  const el = document.activeElement;
  return el && el.classList && el.classList.contains("ticker-item") && $("tickerTrack").contains(el) ? el : null;
}

// The track's offset along the line, in pixels, as it is drawn now.
function offsetNow(track) {
  const m = getComputedStyle(track).transform;
  if (!m || m === "none") return 0;
  return new DOMMatrixReadOnly(m).m41;
}

// Holds the track where it is drawn, so nothing moves under the keyboard.
function hold() {
  const track = $("tickerTrack");
  if (track.classList.contains("held")) return;
  const x = offsetNow(track);
  track.classList.add("held");
  track.style.transform = `translateX(${x}px)`;
}

function rtl() {
  return document.body.getAttribute("dir") === "rtl";
}

// Lets the track move on from where it was held: the loop's animation
// resumes at the matching point of its cycle (one run of items is one cycle).
function release() {
  const track = $("tickerTrack");
  if (!track.classList.contains("held")) return;
  if (track.classList.contains("stepping")) {
    // Stepping goes on from where the keyboard left the track.
    track.classList.remove("held");
    return;
  }
  glideFrom(track);
}

// Lets the loop's animation resume at the point of its cycle matching where
// the track stands now (one run of items is one cycle).
function glideFrom(track) {
  const along = rtl() ? offsetNow(track) : -offsetNow(track);
  const run = track.scrollWidth / 2;
  const seconds = parseFloat(track.style.getPropertyValue("--ticker-dur")) || 24;
  track.classList.remove("held", "stepping");
  track.style.removeProperty("transform");
  const progress = run > 0 ? (((along % run) + run) % run) / run : 0;
  track.style.animationDelay = -(progress * seconds).toFixed(3) + "s";
}

// ---------- Stepping while settled ----------

function startStepping(from) {
  const track = $("tickerTrack");
  track.classList.add("stepping");
  track.style.transform = `translateX(${from}px)`;
  clearInterval(stepTimer);
  stepTimer = setInterval(stepOn, STEP_MS);
}

function stopStepping() {
  clearInterval(stepTimer);
  stepTimer = null;
  const track = $("tickerTrack");
  if (!track.classList.contains("stepping")) return;
  if (track.classList.contains("held")) track.classList.remove("stepping");
  else glideFrom(track);
}

// One story on: the next item's start edge to the strip's start edge, one
// run back once a whole run has gone by (the second run repeats the first).
function stepOn() {
  const track = $("tickerTrack");
  if (track.classList.contains("held") || document.hidden || track.parentElement.matches(":hover")) return;
  if (matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  const box = track.parentElement.getBoundingClientRect();
  const back = rtl();
  const next = Array.from(track.querySelectorAll(".ticker-item")).find((el) => {
    const r = el.getBoundingClientRect();
    return back ? r.right < box.right - 1 : r.left > box.left + 1;
  });
  if (!next) return;
  const r = next.getBoundingClientRect();
  const run = track.scrollWidth / 2;
  let x = offsetNow(track) + (back ? box.right - r.right : box.left - r.left);
  if (run > 0 && Math.abs(x) >= run) x += back ? -run : run;
  track.style.transform = `translateX(${x}px)`;
}

function onFreshness(fresh) {
  const track = $("tickerTrack");
  if (fresh) stopStepping();
  else if (track.classList.contains("moving")) startStepping(offsetNow(track));
}

function shiftBy(px) {
  const track = $("tickerTrack");
  track.style.transform = `translateX(${offsetNow(track) + px}px)`;
}

// Moves the held track so that `item` lies wholly inside the strip, clear of
// the fading ends.
function bringIntoView(item) {
  hold();
  const track = $("tickerTrack");
  const box = track.parentElement.getBoundingClientRect();
  const r = item.getBoundingClientRect();
  const fade = 44;
  if (r.left < box.left + fade) shiftBy(box.left + fade - r.left);
  else if (r.right > box.right - fade) shiftBy(box.right - fade - r.right);
}

function setRoving(i) {
  const items = firstRun();
  if (!items.length) return null;
  roving = Math.max(0, Math.min(items.length - 1, i));
  items.forEach((el, j) => el.setAttribute("tabindex", j === roving ? "0" : "-1"));
  return items[roving];
}

// The first item of the first run whose start edge lies inside the strip,
// or -1 when the strip starts inside the run's last item.
function itemAtStart(items) {
  const box = $("tickerTrack").parentElement.getBoundingClientRect();
  const backwards = rtl();
  return items.findIndex((el) => {
    const r = el.getBoundingClientRect();
    return backwards ? r.right <= box.right && r.right > box.left : r.left >= box.left && r.left < box.right;
  });
}

function onTickerFocusIn(ev) {
  const item = ev.target.closest && ev.target.closest(".ticker-item");
  if (!item || painting) return;
  const track = $("tickerTrack");
  const fromOutside = !ev.relatedTarget || !track.contains(ev.relatedTarget);
  if (fromOutside && tabbing) {
    // Arriving by Tab: the story shown at the start, not one that has
    // scrolled away. The second run shows the same stories, so a start
    // inside it is the same place in the first run, one run along.
    hold();
    const items = firstRun();
    let start = itemAtStart(items);
    if (start < 0) {
      shiftBy((rtl() ? -1 : 1) * (track.scrollWidth / 2));
      start = 0;
    }
    const chosen = setRoving(start);
    if (chosen !== item) {
      chosen.focus({ preventScroll: true });
      return;
    }
  }
  setRoving(firstRun().indexOf(item));
  // A click on a story opens it; only focus the keyboard can see holds the strip.
  if (item.matches(":focus-visible")) bringIntoView(item);
}

function onTickerFocusOut(ev) {
  if (painting) return;
  if (ev.relatedTarget && $("tickerTrack").contains(ev.relatedTarget)) return;
  release();
}

function onTickerKey(ev) {
  const item = focusedItem();
  if (!item) return;
  const back = rtl();
  const steps = { ArrowRight: back ? -1 : 1, ArrowLeft: back ? 1 : -1 };
  let next = null;
  if (ev.key in steps) next = setRoving(roving + steps[ev.key]);
  else if (ev.key === "Home") next = setRoving(0);
  else if (ev.key === "End") next = setRoving(stories.length - 1);
  if (!next) return;
  ev.preventDefault();
  next.focus({ preventScroll: true });
  bringIntoView(next);
}

// Wires the strip's keyboard handling (once, at start).
export function wireTicker() {
  // Tab moves focus as the default action of its key press, before the key
  // is let go.
  document.addEventListener("keydown", (ev) => (tabbing = ev.key === "Tab"), true);
  document.addEventListener("keyup", () => (tabbing = false), true);
  document.addEventListener("mousedown", () => (tabbing = false), true);
  const track = $("tickerTrack");
  onFreshChange(onFreshness);
  track.addEventListener("focusin", onTickerFocusIn);
  track.addEventListener("focusout", onTickerFocusOut);
  track.addEventListener("keydown", onTickerKey);
}

async function translateTicker() {
  const mine = ++pass;
  const texts = [];
  for (const a of stories.slice(0, TRANSLATED)) {
    const title = a.title || "";
    if (charCount(title) < 12 || known(title) || texts.includes(title)) continue;
    texts.push(title);
  }
  if (!texts.length) return;
  const answered = await translateTexts(texts);
  if (mine !== pass || !answered) return;
  paintTicker();
}

// Rewrites the note of an empty strip (its reason may have changed).
export function refreshTickerNote() {
  if (!stories.length) renderTicker();
}
