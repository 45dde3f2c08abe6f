// The settings dialog: appearance (theme dropdown, language, behaviour),
// feeds (the source list with each source's state: reachable, failing, or
// not checked yet), alerts (notification settings and the test button) and
// about (version, image cache). Every control writes through the backend at
// once; the body is rebuilt from the state on opening, tab change, theme and
// language changes, and when the source list changes while it is shown.

import { html, formatBytes, sliderText, cutText } from "./format.js";
import { call, callInOrder, callQuiet, isMissing, messageOf } from "./host.js";
import { $, icon, setHTML } from "./dom.js";
import { t, tf, lang } from "./text.js";
import { settings, setSetting } from "./prefs.js";
import { board } from "./status.js";
import { toast } from "./notices.js";
import { dialogOpened, dialogClosed } from "./focus.js";

export const THEMES = [
  { key: "pelora", name: "Pelora", fa: "پلورا", swatch: "#e10a17" },
  { key: "dark", name: "Dark", fa: "تیره", swatch: "#6d7cff" },
  { key: "light", name: "Light", fa: "روشن", swatch: "#5663ff" },
  { key: "purple", name: "Purple", fa: "بنفش", swatch: "#b57cec" },
  { key: "pink", name: "Pink", fa: "صورتی", swatch: "#ff7eb3" },
  { key: "black", name: "Black", fa: "مشکی", swatch: "#9ca3af" },
  { key: "claude", name: "Claude", fa: "کلود", swatch: "#d65a00" },
  { key: "ocean", name: "Ocean", fa: "اقیانوس", swatch: "#38bdf8" },
  { key: "forest", name: "Forest", fa: "جنگل", swatch: "#4ade80" },
];
const TEST_LINK = "https://example.com/pelora-news/test-notification";
const ERROR_CHARS = 34;

let tab = "look";
let version = "";
let cacheInfo = {};
const notify = { notifyEnabled: false, notifyBreakingOnly: true, notifyMinInterval: 5, notifyMaxPerDay: 12 };
let languageHandler = () => {};

export function themeOf(key) {
  return THEMES.find((th) => th.key === key) || THEMES[0];
}

export function applyTheme(key) {
  const k = themeOf(key).key;
  document.documentElement.setAttribute("data-theme", k);
  document.body.setAttribute("data-theme", k);
}

export function setVersion(text) {
  version = text || "";
}

export function takeNotify(record) {
  if (record && typeof record === "object") Object.assign(notify, record);
}

// What the dialog's language switch does (the page applies the language).
export function onLanguagePicked(fn) {
  languageHandler = fn;
}

export function settingsOpen() {
  return !$("settingsOverlay").hidden;
}

// Opens the dialog with focus on the tab shown; closing it returns focus to
// where it was opened from (the gear when that was nothing).
export function openSettings() {
  renderSettings();
  const overlay = $("settingsOverlay");
  overlay.hidden = false;
  dialogOpened(overlay, $("btnSettings"));
  const current = document.querySelector(`#settingsTabs .nav-tab[data-tab="${tab}"]`);
  if (current) current.focus({ preventScroll: true });
}

export function closeSettings() {
  closeThemeMenu();
  const overlay = $("settingsOverlay");
  overlay.hidden = true;
  dialogClosed(overlay);
}

export function showTab(name) {
  tab = name || "look";
  renderSettings();
}

function row(title, hint, control, cls) {
  return html`<div class="s-row${cls ? " " + cls : ""}"><div class="s-text"><div class="s-title">${title}</div>${
    hint && html`<div class="s-hint">${hint}</div>`
  }</div><div class="s-ctrl">${control}</div></div>`;
}

function switchCtl(key, on, label) {
  return html`<button type="button" class="switch${on ? " on" : ""}" role="switch" aria-checked="${on ? "true" : "false"}" data-key="${key}" aria-label="${label}"></button>`;
}

function sliderCtl(key, min, max, step, value, label) {
  return html`<input type="range" class="slider" data-key="${key}" min="${min}" max="${max}" step="${step}" value="${value}" aria-label="${label}"><span class="slider-val">${sliderText(
    key,
    value,
  )}</span>`;
}

function themeName(th) {
  return lang() === "fa" ? th.fa : th.name;
}

function themeDropdown() {
  const cur = themeOf(settings().theme);
  return html`<div class="theme-dd" id="themeDd"><button type="button" class="theme-btn" id="themeBtn" aria-haspopup="listbox" aria-expanded="false"><span class="swatch" data-swatch="${
    cur.swatch
  }"></span><span>${themeName(cur)}</span>${icon("chevron")}</button></div>`;
}

function langSwitchCtl() {
  const opt = (code, label) =>
    html`<button type="button" class="lang-opt${lang() === code ? " active" : ""}" data-lang="${code}" lang="${code}" aria-pressed="${String(
      lang() === code,
    )}">${label}</button>`;
  return html`<div class="lang-switch big" role="group" aria-label="${t("language")}">${opt("en", "EN")}${opt("fa", "فا")}</div>`;
}

function lookTab() {
  const s = settings();
  return html`<div class="s-group"><div class="s-label">${t("theme")}</div>${row(t("theme"), t("themeHint"), themeDropdown())}</div><div class="s-group"><div class="s-label">${t(
    "language",
  )}</div>${row(t("language"), "EN / فارسی", langSwitchCtl())}</div><div class="s-group"><div class="s-label">${t("behaviour")}</div>${row(
    t("refreshEvery"),
    t("seconds"),
    sliderCtl("refreshInterval", 30, 1800, 30, s.refreshInterval, t("refreshEvery")),
  )}${row(t("storiesPerDesk"), "", sliderCtl("perCategory", 24, 200, 12, s.perCategory, t("storiesPerDesk")))}${row(
    t("showImages"),
    t("showImagesHint"),
    switchCtl("showImages", s.showImages !== false, t("showImages")),
  )}${row(t("dataSaver"), t("dataSaverHint"), switchCtl("dataSaver", !!s.dataSaver, t("dataSaver")))}${row(
    t("autoRefresh"),
    t("autoRefreshHint"),
    switchCtl("autoRefresh", s.autoRefresh !== false, t("autoRefresh")),
  )}${row(t("translateNews"), t("translateNewsHint"), switchCtl("translateNews", s.translateNews !== false, t("translateNews")))}</div>`;
}

function sourceRow(x) {
  let info;
  if (x.state === "ok") info = (Number(x.count) || 0) + " · " + (Number(x.tookMs) || 0) + "ms";
  else if (x.state === "unchecked") info = t("notChecked");
  else if (x.error) info = cutText(x.error, ERROR_CHARS);
  else info = t("unreachable");
  const cls = x.state === "failed" ? " bad" : x.state === "unchecked" ? " unchecked" : "";
  // A cut reason keeps its whole text as the tooltip.
  const whole = x.state === "failed" && x.error && info !== x.error ? x.error : "";
  return html`<div class="h-row${cls}"><span class="h-dot"></span><span class="h-name" title="${x.url}" dir="auto">${x.name}</span><span class="h-info" dir="auto"${
    whole && html` title="${whole}"`
  }>${info}</span></div>`;
}

function feedTab() {
  const b = board();
  const checked = b.ok + b.failed;
  let chip;
  if (b.ok > 0) chip = html`<span class="chip on">${t("live")}</span>`;
  else if (checked > 0) chip = html`<span class="chip off">${t("offline")}</span>`;
  else chip = html`<span class="chip">${t("checking")}</span>`;
  const hint = b.unchecked ? tf("reachableUnchecked", b.ok, b.unchecked) : t("healthy");
  return html`<div class="s-group"><div class="s-label">${t("feedHealth")}</div><p class="s-para">${t(
    "feedHealthHint",
  )}</p><div class="s-row health-sum"><div class="s-text"><div class="health-big" dir="ltr">${b.ok} / ${checked}</div><div class="s-hint">${hint}</div></div>${chip}</div>${b.list.map(
    sourceRow,
  )}</div>`;
}

function notifyTab() {
  const n = notify;
  return html`<div class="s-group"><div class="s-label">${t("alerts")}</div>${row(
    t("notifyOn"),
    t("notifyOnHint"),
    switchCtl("notifyEnabled", !!n.notifyEnabled, t("notifyOn")),
  )}${row(t("notifyBreaking"), t("notifyBreakingHint"), switchCtl("notifyBreakingOnly", !!n.notifyBreakingOnly, t("notifyBreaking")))}${row(
    t("notifyInterval"),
    t("minutes"),
    sliderCtl("notifyMinInterval", 1, 60, 1, n.notifyMinInterval, t("notifyInterval")),
  )}${row(t("notifyPerDay"), "", sliderCtl("notifyMaxPerDay", 1, 50, 1, n.notifyMaxPerDay, t("notifyPerDay")))}<p class="s-para">${t(
    "notifyPerDayHint",
  )}</p>${row(t("sendTestToast"), "", html`<button type="button" class="btn btn-primary" id="btnTestToast">${t("sendTestToast")}</button>`)}</div>`;
}

function aboutTab() {
  const ci = cacheInfo || {};
  return html`<div class="s-group">${row(t("version"), t("versionHint"), html`<span class="chip on">${version || "—"}</span>`)}${row(
    t("storage"),
    (Number(ci.images) || 0) + " " + t("imagesCached") + " · " + formatBytes(ci.imageBytes),
    "",
  )}${row(t("clearCache"), "", html`<button type="button" class="btn" id="btnClearCache">${t("clearCache")}</button>`)}<p class="about-note">${t(
    "buildNote",
  )}</p></div>`;
}

export function renderSettings() {
  closeThemeMenu();
  document.querySelectorAll("#settingsTabs .nav-tab").forEach((b) => {
    const on = b.dataset.tab === tab;
    b.classList.toggle("active", on);
    b.setAttribute("aria-selected", on ? "true" : "false");
    b.tabIndex = on ? 0 : -1;
  });
  const body = $("settingsBody");
  const top = body.scrollTop;
  const same = body.dataset.tab === tab;
  setHTML(body, tab === "look" ? lookTab() : tab === "feed" ? feedTab() : tab === "notify" ? notifyTab() : aboutTab());
  body.dataset.tab = tab;
  body.scrollTop = same ? top : 0;
}

// The feed tab follows the source list while it is shown.
export function sourcesChanged() {
  if (settingsOpen() && tab === "feed") renderSettings();
}

// ---------- Writing ----------

function setNotify(key, value) {
  if (key === "notifyEnabled" || key === "notifyBreakingOnly") {
    notify[key] = !!value;
  } else {
    let v = parseInt(value, 10);
    if (!(v >= 1)) v = 1;
    notify[key] = v;
  }
  const n = notify;
  callInOrder(
    "settings",
    "SetNotification",
    !!n.notifyEnabled,
    !!n.notifyBreakingOnly,
    Number(n.notifyMinInterval) || 1,
    Number(n.notifyMaxPerDay) || 1,
  );
}

// Routes a control's value by key: "notify…" to the notification set, every
// other to the settings.
function writeControl(key, value) {
  if (key.startsWith("notify")) setNotify(key, value);
  else setSetting(key, value);
}

export function flipSwitch(sw) {
  const on = !sw.classList.contains("on");
  sw.classList.toggle("on", on);
  sw.setAttribute("aria-checked", on ? "true" : "false");
  writeControl(sw.dataset.key, on);
}

export function onSliderInput(ev) {
  const el = ev.target;
  if (!(el instanceof HTMLInputElement) || !el.classList.contains("slider")) return;
  const key = el.dataset.key;
  let v = parseInt(el.value, 10);
  if (!(v >= 1)) v = key.startsWith("notify") ? 1 : Number(el.min) || 1;
  const out = el.parentElement && el.parentElement.querySelector(".slider-val");
  if (out) out.textContent = sliderText(key, v);
  writeControl(key, key.startsWith("notify") ? el.value : v);
}

export function pickLanguage(code) {
  languageHandler(code === "fa" ? "fa" : "en");
}

export function setTheme(key) {
  applyTheme(key);
  setSetting("theme", themeOf(key).key);
  renderSettings();
  const btn = $("themeBtn");
  if (btn) btn.focus({ preventScroll: true });
}

// ---------- Theme dropdown ----------

function renderThemeMenu() {
  const menu = $("themeMenu");
  if (!menu) return;
  const cur = themeOf(settings().theme).key;
  setHTML(
    menu,
    THEMES.map(
      (th) =>
        html`<div class="theme-opt" role="option" tabindex="-1" data-theme-key="${th.key}" aria-selected="${String(
          th.key === cur,
        )}"><span class="swatch" data-swatch="${th.swatch}"></span><span>${themeName(th)}</span>${icon("check")}</div>`,
    ),
  );
}

export function toggleThemeMenu() {
  if ($("themeMenu")) {
    closeThemeMenu();
    return;
  }
  const btn = $("themeBtn");
  if (!btn) return;
  const menu = document.createElement("div");
  menu.id = "themeMenu";
  menu.className = "theme-menu";
  menu.setAttribute("role", "listbox");
  menu.setAttribute("aria-label", t("theme"));
  document.body.appendChild(menu);
  renderThemeMenu();
  placeThemeMenu(btn, menu);
  btn.setAttribute("aria-expanded", "true");
  btn.setAttribute("aria-controls", "themeMenu");
  // The list lives at the top layer of the page; for assistive technology it
  // belongs to the dialog.
  const dd = $("themeDd");
  if (dd) dd.setAttribute("aria-owns", "themeMenu");
  const opt = menu.querySelector('[aria-selected="true"]') || menu.querySelector(".theme-opt");
  if (opt) opt.focus({ preventScroll: true });
}

// The list hangs under its button, at the button's end edge.
function placeThemeMenu(btn, menu) {
  const r = btn.getBoundingClientRect();
  menu.style.minWidth = r.width + "px";
  menu.style.top = r.bottom + 6 + "px";
  if (document.body.getAttribute("dir") === "rtl") menu.style.left = r.left + "px";
  else menu.style.left = Math.max(8, r.right - menu.offsetWidth) + "px";
}

// The dialog's body scrolled (by the reader, or to bring the button into
// view as the list opened): the list follows its button, and closes once the
// button has left the visible part of the body.
export function followThemeMenu() {
  const menu = $("themeMenu");
  const btn = $("themeBtn");
  if (!menu || !btn) return;
  const b = btn.getBoundingClientRect();
  const body = $("settingsBody").getBoundingClientRect();
  if (b.bottom <= body.top || b.top >= body.bottom) closeThemeMenu();
  else placeThemeMenu(btn, menu);
}

export function closeThemeMenu() {
  const menu = $("themeMenu");
  if (menu) menu.remove();
  const btn = $("themeBtn");
  if (btn) {
    btn.setAttribute("aria-expanded", "false");
    btn.removeAttribute("aria-controls");
  }
  const dd = $("themeDd");
  if (dd) dd.removeAttribute("aria-owns");
}

export function themeMenuOpen() {
  return !!$("themeMenu");
}

// Arrow keys, Home and End move through the list; Enter or space picks.
export function onThemeMenuKey(ev, active) {
  const opts = Array.from(document.querySelectorAll("#themeMenu .theme-opt"));
  const i = opts.indexOf(active);
  if (ev.key === "ArrowDown" || ev.key === "ArrowUp" || ev.key === "Home" || ev.key === "End") {
    ev.preventDefault();
    let j = i;
    if (ev.key === "ArrowDown") j = Math.min(opts.length - 1, i + 1);
    else if (ev.key === "ArrowUp") j = Math.max(0, i - 1);
    else if (ev.key === "Home") j = 0;
    else j = opts.length - 1;
    opts[j].focus();
    return true;
  }
  if (ev.key === "Enter" || ev.key === " ") {
    ev.preventDefault();
    setTheme(active.dataset.themeKey);
    return true;
  }
  if (ev.key === "Tab") {
    // The list closes; Tab goes on from its button.
    closeThemeMenu();
    const btn = $("themeBtn");
    if (btn) btn.focus({ preventScroll: true });
  }
  return false;
}

// ---------- About and alerts ----------

export async function loadCacheInfo() {
  const info = await callQuiet("CacheInfo");
  if (info && typeof info === "object") cacheInfo = info;
}

export async function sendTestToast() {
  let answer;
  try {
    answer = await call("NotifyTest", "Pelora News", t("notifyOnHint"), "", "", TEST_LINK);
  } catch (e) {
    answer = isMissing(e) ? t("notAvailable") : messageOf(e);
  }
  if (answer) toast("error", t("notifyTestFailed"), String(answer));
  else toast("success", t("toastSent"));
}

export async function clearImageCache() {
  try {
    await call("RebuildCache");
  } catch (e) {
    return;
  }
  toast("success", t("cacheCleared"));
  loadCacheInfo();
}
