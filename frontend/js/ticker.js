// The breaking strip: up to 24 stories, painted twice back to back so the
// loop has no seam, moving at 6 seconds per story (at least 24 seconds per
// loop), their titles in Persian when translation is on. With no stories it
// says why: still checking, offline, or up to date.

import { html, charCount } from "./format.js";
import { $, setHTML } from "./dom.js";
import { t } from "./text.js";
import { age } from "./cards.js";
import { translationOn, known, translateTexts } from "./translate.js";
import { knownOffline } from "./status.js";

const MAX = 24;
const TRANSLATED = 10;

let stories = [];
let checked = false; // a ticker list has been asked for since boot
let pass = 0;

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
  const items = (focusable) =>
    stories.map(
      (a) =>
        html`<span class="ticker-item" data-open="${a.id}"${focusable && html` tabindex="0" role="link"`}><span class="ticker-time">${age(
          a.published,
        )}</span><span class="ticker-dot"></span><span class="ticker-title" dir="auto">${(on && known(a.title)) || a.title}</span></span>`,
    );
  setHTML(track, html`<div class="ticker-copy">${items(true)}</div><div class="ticker-copy" aria-hidden="true">${items(false)}</div>`);
  track.style.setProperty("--ticker-dur", Math.max(24, 6 * stories.length) + "s");
  track.classList.remove("moving");
  void track.offsetWidth;
  track.classList.add("moving");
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
