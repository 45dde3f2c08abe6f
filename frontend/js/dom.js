// Small document helpers shared by the page modules: element lookup, markup
// insertion from the template helper, icons from the sprite, and the style
// values that generated markup carries as data attributes (hues, entrance
// delays, swatches), set through the style object after insertion so that no
// markup needs a style attribute.

import { html } from "./format.js";

export const $ = (id) => document.getElementById(id);

// An icon of the sprite ("i-" + name), drawn in the current text colour.
export function icon(name, cls) {
  return html`<svg class="i${cls ? " " + cls : ""}" aria-hidden="true"><use href="#i-${name}"/></svg>`;
}

// Sets an element's markup and applies its style data. Markup made by
// html`...` goes in as it is, lists are joined, and plain text is escaped.
export function setHTML(el, markup) {
  el.innerHTML = String(html`${markup}`);
  applyStyleData(el);
}

export function insertHTML(el, where, markup) {
  el.insertAdjacentHTML(where, String(html`${markup}`));
  applyStyleData(el);
}

// data-hue: a publisher tile's hue; data-delay: an entrance delay in seconds;
// data-swatch: a theme's swatch colour.
export function applyStyleData(root) {
  root.querySelectorAll("[data-hue]").forEach((el) => {
    el.style.setProperty("--hue", el.getAttribute("data-hue"));
    el.removeAttribute("data-hue");
  });
  root.querySelectorAll("[data-delay]").forEach((el) => {
    el.style.animationDelay = el.getAttribute("data-delay") + "s";
    el.removeAttribute("data-delay");
  });
  root.querySelectorAll("[data-swatch]").forEach((el) => {
    el.style.background = el.getAttribute("data-swatch");
  });
}
