// In-page notices: "info", "success" and "error", stacked in the notice host
// at the window's bottom start corner, over the sidebar's foot and clear of
// the header. A notice never takes a click (clicks pass through to whatever
// lies under it), pops in, fades after 4.2 seconds and is removed 0.32
// seconds later; at most three are up at once.

import { html } from "./format.js";
import { icon } from "./dom.js";

const SHOWN_MS = 4200;
const FADE_MS = 320;
const MAX_UP = 3;

function dismiss(el) {
  if (el.classList.contains("out")) return;
  el.classList.add("out");
  setTimeout(() => el.remove(), FADE_MS);
}

export function toast(kind, title, message) {
  const host = document.getElementById("toastHost");
  if (!host) return;
  const k = kind === "success" || kind === "error" ? kind : "info";
  const glyph = k === "success" ? "bookmark" : k === "error" ? "close" : "broadcast";
  const el = document.createElement("div");
  el.className = "toast " + k;
  el.setAttribute("role", k === "error" ? "alert" : "status");
  el.innerHTML = String(html`${icon(glyph)}<div class="toast-body"><div class="toast-title" dir="auto">${title}</div>${
    message && html`<div class="toast-msg" dir="auto">${message}</div>`
  }</div>`);
  host.appendChild(el);
  const up = Array.from(host.querySelectorAll(".toast:not(.out)"));
  for (const old of up.slice(0, Math.max(0, up.length - MAX_UP))) dismiss(old);
  setTimeout(() => dismiss(el), SHOWN_MS);
}
