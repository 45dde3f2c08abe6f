// Markup of the desk views: hero, card, row, thumbnail with its publisher
// tile, save button, section, source tile, placeholders and empty states.
// Everything is built with the escaping template; hues and entrance delays
// travel as data attributes (dom.js sets them through the style object).

import { html, relTime, fullTime, hue, initials } from "./format.js";
import { icon } from "./dom.js";
import { t, locale, storyCount } from "./text.js";
import { isRead, isSaved } from "./library.js";
import { settings } from "./prefs.js";

export function age(published) {
  return relTime(published, Date.now(), t("now"), locale());
}

export function when(published) {
  return fullTime(published, locale());
}

// A publisher tile: initials large, the name small, on the name's hue. A
// stand-in for a picture, so it is hidden from assistive technology.
export function fallbackTile(source) {
  const name = source || "News";
  return html`<div class="tile" data-hue="${hue(name)}" aria-hidden="true"><span class="tile-ini">${initials(
    name,
  )}</span><span class="tile-name">${name}</span></div>`;
}

// With "Show photographs" off every card keeps its publisher tile and no
// picture is looked up.
export function thumbHTML(a) {
  const img = a.hasImage && a.image && settings().showImages !== false;
  return html`<div class="thumb"${img && html` data-img="${a.image}"`}>${fallbackTile(a.source)}${
    img && html`<img alt="" draggable="false">`
  }</div>`;
}

export function saveBtn(a) {
  const on = isSaved(a.id);
  const label = t(on ? "saved" : "saveStory");
  return html`<button type="button" class="save-btn${on ? " on" : ""}" data-save="${a.id}" title="${label}" aria-label="${label}" aria-pressed="${
    on ? "true" : "false"
  }">${icon("bookmark")}<span class="save-txt">${t(on ? "saved" : "save")}</span></button>`;
}

function breakingTag(a) {
  return a.breaking && html`<span class="tag tag-breaking">${t("breakingIn")}</span>`;
}

function readClass(a) {
  return isRead(a.id) ? " read" : "";
}

export function heroHTML(a) {
  return html`<article class="hero${readClass(a)}" data-open="${a.id}" tabindex="0"><div class="hero-text"><div class="hero-tags"><span class="tag tag-lead">${t(
    "leadStory",
  )}</span><span class="chip chip-src" dir="auto">${a.source}</span></div><h2 class="hero-title" data-tr dir="auto">${a.title}</h2>${
    a.summary && html`<p class="hero-sum" data-tr dir="auto">${a.summary}</p>`
  }<div class="meta"><span class="age">${age(a.published)}</span><span class="sep">•</span><span>${when(
    a.published,
  )}</span><span class="grow"></span>${saveBtn(a)}</div></div><div class="hero-pic">${thumbHTML(a)}</div></article>`;
}

export function cardHTML(a, i) {
  const delay = (0.035 * Math.min(i, 11)).toFixed(3);
  return html`<article class="card${readClass(a)}" data-open="${a.id}" tabindex="0" data-delay="${delay}"><div class="card-media">${thumbHTML(
    a,
  )}${saveBtn(a)}</div><div class="card-body"><h3 class="card-title" data-tr dir="auto">${a.title}</h3><div class="meta"><span class="src" dir="auto">${
    a.source
  }</span><span class="sep">•</span><span class="age">${age(a.published)}</span>${breakingTag(a)}</div></div></article>`;
}

export function rowHTML(a, i, ranked) {
  const delay = (0.02 * Math.min(i, 14)).toFixed(3);
  return html`<article class="row${readClass(a)}" data-open="${a.id}" tabindex="0" data-delay="${delay}">${
    ranked && html`<span class="rank">${i + 1}</span>`
  }<div class="row-body"><h3 class="row-title" data-tr dir="auto">${a.title}</h3><div class="meta"><span class="src" dir="auto">${
    a.source
  }</span><span class="sep">•</span><span class="age">${age(a.published)}</span>${breakingTag(a)}${
    isSaved(a.id) && html`<span class="tag tag-saved">${t("saved")}</span>`
  }</div></div>${a.hasImage && html`<div class="row-thumb">${thumbHTML(a)}</div>`}</article>`;
}

export function section(titleKey, iconName, inner) {
  return html`<section class="sec"><h2 class="sec-title">${iconName && icon(iconName)}<span>${t(titleKey)}</span></h2>${inner}</section>`;
}

export function cardsHTML(list) {
  return html`<div class="grid">${list.map((a, i) => cardHTML(a, i))}</div>`;
}

export function rowsHTML(list, ranked) {
  return html`<div class="rows">${list.map((a, i) => rowHTML(a, i, ranked && i < 3))}</div>`;
}

export function placeholderCards(n) {
  const one = html`<div class="card ph" aria-hidden="true"><div class="thumb skel"></div><div class="card-body"><div class="skel line w-100"></div><div class="skel line w-75"></div><div class="skel line w-30"></div></div></div>`;
  return html`<div class="grid">${Array.from({ length: n }, () => one)}</div>`;
}

export function placeholderRows(n) {
  const one = html`<div class="row ph" aria-hidden="true"><div class="row-body"><div class="skel line w-75"></div><div class="skel line w-30"></div></div></div>`;
  return html`<div class="rows">${Array.from({ length: n }, () => one)}</div>`;
}

// Six placeholder cards over four placeholder rows, shown only while a load
// or a background wave is pending.
export function placeholders() {
  return html`<div class="skeleton-wrap" aria-busy="true">${placeholderCards(6)}${placeholderRows(4)}</div>`;
}

// An empty state: icon, heading, text, and an optional button (`action`:
// { label, attrs } where attrs is markup of data attributes).
export function emptyState(iconName, heading, body, { cls = "", button = null } = {}) {
  return html`<div class="empty${cls ? " " + cls : ""}">${icon(iconName)}<h3>${heading}</h3><p dir="auto">${body}</p>${
    button && html`<button type="button" class="btn btn-primary" ${button.attrs}>${button.label}</button>`
  }</div>`;
}

// The first reachable sources as tiles: initials on the name's hue, the name,
// the story count and the fetch time.
export function sourceTilesHTML(list) {
  return html`<div class="tiles">${list.map(
    (s) =>
      html`<button type="button" class="src-tile" data-src-open="${s.name}"><span class="src-ini" data-hue="${hue(
        s.name || "News",
      )}" aria-hidden="true">${initials(s.name)}</span><span class="src-info"><span class="src-name" dir="auto">${
        s.name
      }</span><span class="src-line">${storyCount(Number(s.count) || 0)} · ${Number(s.tookMs) || 0}ms</span></span></button>`,
  )}</div>`;
}
