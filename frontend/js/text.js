// Interface text and direction: the lookup of a key in the string tables
// (i18n.js, loaded before the modules), the current language from the
// settings, the locale of dates, and the marked elements of the skeleton.

import { fill } from "./format.js";
import { settings } from "./prefs.js";

function tables() {
  return window.I18N || {};
}

// "fa" or "en".
export function lang() {
  return settings().lang === "fa" ? "fa" : "en";
}

export function locale() {
  return lang() === "fa" ? "fa-IR" : "en-GB";
}

// The text of a key in the current language, else English, else the key.
export function t(key) {
  const cur = tables()[lang()] || {};
  if (Object.prototype.hasOwnProperty.call(cur, key)) return cur[key];
  const en = tables().en || {};
  if (Object.prototype.hasOwnProperty.call(en, key)) return en[key];
  return key;
}

// The text of a key with its "%s" markers filled in order.
export function tf(key, ...values) {
  return fill(t(key), ...values);
}

// A number of stories: "1 story", "5 stories" (Persian has one form).
export function storyCount(n) {
  return n + " " + t(Number(n) === 1 ? "story" : "stories");
}

// Whether the current language's table has the key itself.
export function hasOwnText(key) {
  return Object.prototype.hasOwnProperty.call(tables()[lang()] || {}, key);
}

// Rewrites every marked element: text, tooltip (and accessible name), placeholder.
export function translateMarked(root = document) {
  root.querySelectorAll("[data-i18n]").forEach((el) => {
    el.textContent = t(el.getAttribute("data-i18n"));
  });
  root.querySelectorAll("[data-i18n-tt]").forEach((el) => {
    const text = t(el.getAttribute("data-i18n-tt"));
    el.title = text;
    el.setAttribute("aria-label", text);
  });
  root.querySelectorAll("[data-i18n-ph]").forEach((el) => {
    const text = t(el.getAttribute("data-i18n-ph"));
    el.placeholder = text;
    el.setAttribute("aria-label", text);
  });
}

export function markLangButtons() {
  document.querySelectorAll(".lang-opt").forEach((b) => {
    const on = b.dataset.lang === lang();
    b.classList.toggle("active", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
  });
}

export function setDirection() {
  const fa = lang() === "fa";
  document.body.setAttribute("dir", fa ? "rtl" : "ltr");
  document.documentElement.setAttribute("lang", fa ? "fa" : "en");
}
