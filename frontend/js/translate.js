// Persian headlines: the English-to-Persian map of everything translated in
// this page's life, the passes over the visible marked elements of the view
// (at most 16 texts each, the newest pass winning), the scroll re-check and
// the shared batch call used by the ticker and the reader shell. A missing or
// failing TranslateBatch leaves the English.

import { callQuiet } from "./host.js";
import { settings } from "./prefs.js";
import { lang, t } from "./text.js";
import { $ } from "./dom.js";

const BUDGET = 16;
const SCROLL_DELAY = 550;

const persian = {}; // English text -> Persian text
let pass = 0;
let scrollTimer = null;

export function translationOn() {
  return lang() === "fa" && settings().translateNews !== false;
}

export function known(en) {
  return persian[en] || "";
}

// The element's English, stored in data-tr on first sight.
export function englishOf(el) {
  let en = el.getAttribute("data-tr");
  if (!en) {
    en = el.textContent.trim();
    el.setAttribute("data-tr", en);
  }
  return en;
}

export function writeKnown(els) {
  els.forEach((el) => {
    const fa = persian[englishOf(el)];
    if (fa && el.textContent !== fa) el.textContent = fa;
  });
}

// Asks for the Persian of `texts`; records every non-empty answer. Answers
// whether an answer came.
export async function translateTexts(texts) {
  const answer = await callQuiet("TranslateBatch", texts, "fa");
  if (!Array.isArray(answer)) return false;
  texts.forEach((en, i) => {
    if (typeof answer[i] === "string" && answer[i].trim()) persian[en] = answer[i];
  });
  return true;
}

function setTranslating(n) {
  const chip = $("trChip");
  if (!chip) return;
  chip.hidden = !(n > 0);
  if (n > 0) chip.textContent = t("translating") + " " + n;
}

function visibleIn(el, box) {
  const r = el.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom && r.height > 0;
}

// One pass over the view: the visible marked elements first.
export async function translateView() {
  const view = $("view");
  const els = Array.from(view.querySelectorAll("[data-tr]"));
  els.forEach(englishOf);
  if (!translationOn()) {
    els.forEach((el) => {
      const en = el.getAttribute("data-tr");
      if (el.textContent !== en) el.textContent = en;
    });
    setTranslating(0);
    return;
  }
  const box = $("content").getBoundingClientRect();
  let taken = els.filter((el) => visibleIn(el, box));
  if (!taken.length) taken = els;
  const request = [];
  const seen = new Set();
  for (const el of taken) {
    if (request.length >= BUDGET) break;
    const en = el.getAttribute("data-tr");
    if (!en || seen.has(en)) continue;
    seen.add(en);
    if (persian[en]) el.textContent = persian[en];
    else request.push(en);
  }
  if (!request.length) {
    writeKnown(els);
    setTranslating(0);
    return;
  }
  const mine = ++pass;
  setTranslating(request.length);
  await translateTexts(request);
  if (mine !== pass) return;
  writeKnown(Array.from(view.querySelectorAll("[data-tr]")));
  setTranslating(0);
}

export function onContentScroll() {
  if (!translationOn()) return;
  clearTimeout(scrollTimer);
  scrollTimer = setTimeout(() => {
    const els = Array.from($("view").querySelectorAll("[data-tr]"));
    if (els.some((el) => !persian[englishOf(el)])) translateView();
  }, SCROLL_DELAY);
}
