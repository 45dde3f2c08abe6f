// Boot and wiring of the page: the start from the backend's start-up record
// (the stored home painted before any network answer), the pushed events, the
// page's timers and live poll, the refresh button, the keyboard, and one
// click handler that dispatches through a table of actions. The views and
// their state live in their own modules (desks, ticker, reader, settings,
// status, focus); this module only connects them.

import { html, clockText } from "./format.js";
import { call, callQuiet, hostKind, messageOf, on, onProgramStopped, programStopped } from "./host.js";
import { cycleFocus, topDialog } from "./focus.js";
import { noteNews, watchLooking } from "./motion.js";
import { $, applyStyleData, icon, setHTML } from "./dom.js";
import { t, lang, locale, translateMarked, markLangButtons, setDirection } from "./text.js";
import { settings, loadSettings, setSetting, onSettingChange } from "./prefs.js";
import { loadLibrary, onLibraryChange, toggleSave } from "./library.js";
import { toast } from "./notices.js";
import {
  paintPill,
  setConnection,
  noteLiveStats,
  holdOffline,
  setSyncing,
  setHealth,
  updateSourceStat,
  onHealthChange,
  onConnectionChange,
  autoRefreshOn,
} from "./status.js";
import { onContentScroll } from "./translate.js";
import { age } from "./cards.js";
import { renderTicker, refreshTickerNote, tickerChecked, tickerStory, wireTicker } from "./ticker.js";
import {
  setCategories,
  currentView,
  setAccent,
  hasList,
  lookup,
  renderSidebar,
  renderHead,
  render,
  renderSourceTiles,
  toggleExpanded,
  applyStoryLimit,
  go,
  refresh,
  retry,
  refreshTarget,
  takeStored,
  takeBootLoad,
  bootLoading,
  onCategoryUpdate,
  takeBreaking,
  firstScreen,
  onSearchInput,
  searchFor,
  clearSearch,
} from "./desks.js";
import {
  openArticle,
  closeReader,
  readerOpen,
  syncReaderSave,
  openOriginal,
  toggleReaderSave,
  onReaderClose,
  onReaderScroll,
} from "./reader.js";
import {
  applyTheme,
  setVersion,
  takeNotify,
  onLanguagePicked,
  settingsOpen,
  openSettings,
  closeSettings,
  renderSettings,
  showTab,
  flipSwitch,
  onSliderInput,
  pickLanguage,
  setTheme,
  toggleThemeMenu,
  closeThemeMenu,
  followThemeMenu,
  themeMenuOpen,
  onThemeMenuKey,
  loadCacheInfo,
  sendTestToast,
  clearImageCache,
  sourcesChanged,
} from "./settings.js";

const REL_TIMER_MS = 30000;
const FIRST_SCREEN_DELAY_MS = 1500;
const SPIN_TAIL_MS = 700;

let booted = false;
let bootError = "";
const timers = { rel: null, clock: null, live: null };

// ---------- Language ----------

function applyLang(code) {
  settings().lang = code === "fa" ? "fa" : "en";
  setDirection();
  translateMarked();
  markLangButtons();
  paintPill();
  updateSourceStat();
  if (booted) {
    // The clock's digits follow the language now, not at its next tick.
    tickClock();
    renderSidebar();
    renderHead();
    render();
  } else if (bootError) {
    showBackendUnavailable();
  }
  renderTicker();
  if (settingsOpen()) renderSettings();
  syncReaderSave();
}

function chooseLanguage(code) {
  const c = code === "fa" ? "fa" : "en";
  applyLang(c);
  setSetting("lang", c);
}

// ---------- Timers and the live poll ----------

function tickClock() {
  if (document.hidden) return;
  $("clock").textContent = clockText(new Date(), locale());
}

function refreshAges() {
  document.querySelectorAll("#view [data-open]").forEach((el) => {
    const a = lookup(el.getAttribute("data-open"));
    const ageEl = el.querySelector(".age");
    if (a && ageEl) ageEl.textContent = age(a.published);
  });
}

function restartTimers() {
  clearInterval(timers.rel);
  clearInterval(timers.clock);
  clearInterval(timers.live);
  timers.rel = setInterval(refreshAges, REL_TIMER_MS);
  timers.clock = setInterval(tickClock, 1000);
  timers.live = null;
  if (autoRefreshOn()) {
    const sec = Math.max(30, Number(settings().refreshInterval) || 90);
    timers.live = setInterval(pollLive, sec * 1000);
  }
}

// The ticker, then the live statistics; failures wait for the next tick.
async function pollLive() {
  if (!autoRefreshOn() || programStopped()) return;
  const list = await callQuiet("Ticker");
  if (Array.isArray(list)) {
    tickerChecked();
    if (list.length && list[0] && !tickerStory(list[0].id)) noteNews();
    renderTicker(list);
  }
  noteLiveStats(await callQuiet("LiveStatsNow"), false);
}

// ---------- Refresh button ----------

let refreshing = false;
async function pressRefresh() {
  if (refreshing) return;
  refreshing = true;
  const btn = $("btnRefresh");
  btn.classList.add("spinning");
  setSyncing(true);
  try {
    if (!booted) await boot();
    else {
      // The shown desk first, then the live poll.
      await refresh(refreshTarget(), false);
      await pollLive();
    }
  } finally {
    setSyncing(false);
    setTimeout(() => {
      btn.classList.remove("spinning");
      refreshing = false;
    }, SPIN_TAIL_MS);
  }
}

// ---------- Clicks: one handler, one table ----------

// Tried in this order; the first selector that matches the click's target or
// an ancestor wins. `self` entries match only a click on the element itself.
const CLICK_ACTIONS = [
  ["[data-save]", (el, ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    toggleSave(lookup(el.getAttribute("data-save")));
  }],
  ["[data-open]", (el) => openArticle(el.getAttribute("data-open"))],
  ["[data-src-open]", (el) => searchFor(el.getAttribute("data-src-open"))],
  ["[data-go]", (el) => go(el.getAttribute("data-go"))],
  ["[data-retry]", (el) => retry(el.getAttribute("data-retry"))],
  ["#bootRetry", () => pressRefresh()],
  [".lang-opt", (el) => (el.closest(".settings-body") ? pickLanguage(el.dataset.lang) : chooseLanguage(el.dataset.lang))],
  [".brand", () => booted && go("home")],
  [".switch[data-key]", (el) => flipSwitch(el)],
  ["#settingsTabs .nav-tab", (el) => showTab(el.dataset.tab)],
  ["#themeBtn", () => toggleThemeMenu()],
  [".theme-opt", (el) => setTheme(el.dataset.themeKey)],
  ["[data-reader-open]", () => openOriginal()],
  ["#btnTestToast", () => sendTestToast()],
  ["#btnClearCache", () => clearImageCache()],
  ["#btnRefresh", () => pressRefresh()],
  ["#btnSettings", () => openSettings()],
  ["#btnCloseSettings", () => closeSettings()],
  ["#settingsOverlay", () => closeSettings(), { self: true }],
  ["#btnMore", () => toggleExpanded()],
  ["#btnBack", () => closeReader()],
  ["#btnReaderClose", () => closeReader()],
  ["#btnReaderOpen", () => openOriginal()],
  ["#btnReaderSave", () => toggleReaderSave()],
  ["#searchClear", () => {
    clearSearch();
    $("searchInput").focus();
  }],
  ["#wf-min", () => callQuiet("WinMinimize")],
  ["#wf-max", () => callQuiet("WinMaximize")],
  ["#wf-close", () => callQuiet("WinClose")],
];

function onDocumentClick(ev) {
  const target = ev.target;
  if (!(target instanceof Element)) return;
  // The theme list closes on any click outside the dropdown.
  if (themeMenuOpen() && !target.closest("#themeMenu") && !target.closest("#themeBtn")) closeThemeMenu();
  for (const [selector, action, options] of CLICK_ACTIONS) {
    const el = options && options.self ? (target.matches(selector) ? target : null) : target.closest(selector);
    if (el) {
      action(el, ev);
      return;
    }
  }
}

// ---------- Keyboard ----------

function inTextField(el) {
  if (!el) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

// Escape closes the innermost thing open: the theme list, else the dialog
// on top (settings may be open over the reader).
function onEscape(active) {
  if (active && active.id === "searchInput") clearSearch();
  if (themeMenuOpen()) {
    closeThemeMenu();
    const btn = $("themeBtn");
    if (btn && settingsOpen()) btn.focus({ preventScroll: true });
    return;
  }
  const readerShown = readerOpen() || !$("reader").hidden;
  if (settingsOpen() && topDialog() === $("settingsOverlay")) closeSettings();
  else if (readerShown) closeReader();
  else if (settingsOpen()) closeSettings();
}

function onKeyDown(ev) {
  const active = document.activeElement;
  if (active && active.classList && active.classList.contains("theme-opt") && onThemeMenuKey(ev, active)) return;
  if (ev.key === "Escape") {
    onEscape(active);
    return;
  }
  // Tab and Shift+Tab stay inside an open dialog.
  if (cycleFocus(ev)) return;
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
  if (inTextField(active)) return;
  if ((ev.key === "Enter" || ev.key === " ") && active && active.hasAttribute && active.hasAttribute("data-open")) {
    ev.preventDefault();
    openArticle(active.getAttribute("data-open"));
    return;
  }
  if (ev.key === "Enter" && active && active.classList && active.classList.contains("brand")) {
    if (booted) go("home");
    return;
  }
  if (ev.key === "/") {
    ev.preventDefault();
    // The search field lies under an open dialog.
    if (!topDialog()) $("searchInput").focus();
  } else if (ev.key === "r" || ev.key === "R") {
    ev.preventDefault();
    pressRefresh();
  } else if (ev.key === ",") {
    ev.preventDefault();
    openSettings();
  }
}

// ---------- Brand mark ----------

function drawBrand() {
  setHTML(
    $("brandMark"),
    html`<svg viewBox="0 0 30 30" aria-hidden="true"><path d="M5 2.5h14.5L25 8v19.5H5z" fill="#fff"/><path d="M19.5 2.5V8H25z" fill="#d9d9d9"/><rect class="bm-ink" x="8" y="6" width="9.5" height="2.6" rx=".6"/><rect class="bm-ink" x="8" y="11" width="6.5" height="5.5" rx=".8"/><g class="bm-ink bm-rules"><rect x="16" y="11" width="6" height="1.3" rx=".65"/><rect x="16" y="13.1" width="4.5" height="1.3" rx=".65"/><rect x="16" y="15.2" width="5.5" height="1.3" rx=".65"/><rect x="8" y="19" width="14" height="1.3" rx=".65"/><rect x="8" y="21.6" width="11.5" height="1.3" rx=".65"/><rect x="8" y="24.2" width="13" height="1.3" rx=".65"/></g></svg>`,
  );
}

// ---------- Window buttons ----------

// The caption's buttons act on the program's own window: where the host has
// none (a browser tab) they are hidden, so they are neither drawn nor tab
// stops. In the window, the maximise button takes its restore form while the
// window is maximised, as the host reports it.
function showMaximised(maximised) {
  const btn = $("wf-max");
  const label = maximised ? "Restore" : "Maximize";
  btn.title = label;
  btn.setAttribute("aria-label", label);
  btn.classList.toggle("restore", maximised);
  setHTML(
    btn,
    maximised
      ? html`<svg viewBox="0 0 10 10" aria-hidden="true"><rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>`
      : html`<svg viewBox="0 0 10 10" aria-hidden="true"><rect x=".5" y=".5" width="9" height="9"/></svg>`,
  );
}

function wireWindowButtons() {
  const buttons = document.querySelector(".winframe-btns");
  if (hostKind() !== "desktop") {
    buttons.hidden = true;
    return;
  }
  on("window_state", (state) => showMaximised(!!(state && state.maximised)));
}

// ---------- Wiring ----------

function wire() {
  document.addEventListener("click", onDocumentClick);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("input", onSliderInput);
  $("searchInput").addEventListener("input", onSearchInput);
  $("content").addEventListener("scroll", onContentScroll, { passive: true });
  $("readerScroll").addEventListener("scroll", onReaderScroll, { passive: true });
  $("settingsBody").addEventListener("scroll", followThemeMenu, { passive: true });
  window.addEventListener("resize", closeThemeMenu);
  document.querySelector(".winframe-drag").addEventListener("dblclick", () => callQuiet("WinMaximize"));
  wireWindowButtons();
  wireTicker();

  onLanguagePicked((code) => {
    chooseLanguage(code);
    renderSettings();
  });
  onSettingChange((key, value) => {
    if (key === "refreshInterval") restartTimers();
    else if (key === "perCategory" && booted) applyStoryLimit();
    // Switched off, the data saver lets the views download their pictures.
    else if (key === "dataSaver" && booted && value === false) render();
    // Photographs shown or hidden: the cards are drawn again.
    else if (key === "showImages" && booted) render();
    else if (key === "autoRefresh" || key === "translateNews") {
      if (key === "autoRefresh") holdOffline(value === false);
      restartTimers();
      if (booted) render();
      renderTicker();
    }
  });
  onLibraryChange(() => {
    renderSidebar();
    if (currentView() === "saved") renderHead();
    render();
    syncReaderSave();
  });
  onReaderClose(() => {
    const cur = currentView();
    if (cur === "saved" || hasList(cur)) render();
  });
  onHealthChange(() => {
    renderSourceTiles();
    sourcesChanged();
  });
  onProgramStopped(() => {
    clearInterval(timers.live);
    timers.live = null;
    paintPill();
    if (booted) {
      renderHead();
      render();
    }
  });
  onConnectionChange(() => {
    refreshTickerNote();
    // An empty desk's reason may have changed.
    if (booted && !document.querySelector("#view [data-open]") && currentView() !== "saved") render();
  });
}

// ---------- Boot ----------

function showBackendUnavailable() {
  setHTML(
    $("view"),
    html`<div class="empty error">${icon("close")}<h3>Backend unavailable</h3><p dir="auto">${bootError}</p><button type="button" class="btn btn-primary" id="bootRetry">${t(
      "retry",
    )}</button></div>`,
  );
  $("viewFoot").hidden = true;
}

// The home desk's first screen, kept by the backend and written by the host
// into the document of the next start: sent once the home has been drawn
// from stories (a stored copy or an answer), at most every few seconds.
let firstScreenTimer = null;
function saveFirstScreenSoon() {
  clearTimeout(firstScreenTimer);
  firstScreenTimer = setTimeout(() => {
    const shot = firstScreen();
    if (!shot) return;
    shot.lang = settings().lang === "fa" ? "fa" : "en";
    shot.theme = settings().theme || "pelora";
    callQuiet("SaveFirstScreen", JSON.stringify(shot));
  }, FIRST_SCREEN_DELAY_MS);
}

// The start: the start-up record and the home desk's stored copy are asked
// for together (both read memory only when a copy exists); the page is
// painted from the record at once, the stored home as soon as it is there,
// and everything else follows without holding up either. A first screen
// the host wrote into the document (the last start's, labelled as a saved
// copy) stays until the stored home is drawn in its place.
async function boot() {
  const storedHome = callQuiet("LoadCategory", "home", false);
  let record;
  try {
    record = await call("Bootstrap");
    if (!record || typeof record !== "object") throw new Error("empty start-up record");
  } catch (e) {
    bootError = messageOf(e);
    setConnection(false);
    showBackendUnavailable();
    document.documentElement.classList.remove("booting");
    return;
  }
  bootError = "";
  setCategories(record.categories);
  loadSettings(record.settings);
  loadLibrary(record);
  setVersion(record.version);
  applyTheme(settings().theme || "pelora");
  setAccent();
  setDirection();
  translateMarked();
  markLangButtons();
  holdOffline(!autoRefreshOn());
  paintPill();
  booted = true;

  renderSidebar();
  renderHead();
  renderTicker(Array.isArray(record.ticker) ? record.ticker : []);
  restartTimers();
  tickClock();
  bootLoading("home", true);
  const firstShown = $("view").classList.contains("first-screen");
  if (firstShown) applyStyleData($("view"));
  if (!firstShown) render();

  on("breaking", onBreaking);
  on("live_stats", (stats) => noteLiveStats(stats, true));
  on("category_update", onCategoryUpdate);

  const home = await storedHome;
  bootLoading("home", false);
  if (firstShown) {
    $("view").classList.remove("first-screen");
    document.documentElement.classList.remove("first-screen");
  }
  // Without a stored copy the call above was the home desk's network load.
  const homeLoaded = !!home && Number(home.elapsed) > 0;
  if (homeLoaded) {
    takeBootLoad("home", home);
    renderSidebar();
    renderHead();
  } else if (!takeStored("home", home) && currentView() === "home") {
    render();
  }
  // Decorative motion waits for the first stories on screen.
  requestAnimationFrame(() => document.documentElement.classList.remove("booting"));
  saveFirstScreenSoon();
  noteNews();

  callQuiet("LiveStatsNow").then((stats) => noteLiveStats(stats, false));
  callQuiet("GetNotification").then(takeNotify);
  // The settings body is built once, hidden, before it is first opened.
  renderSettings();

  // Without waiting, in this order, each step's failure ignored.
  (async () => {
    try {
      takeBootLoad("live", await call("LoadCategory", "live", true));
    } catch (e) {
      // Retried by the next natural occasion.
    }
    if (currentView() === "home" && !homeLoaded) {
      await refresh("home", false);
      saveFirstScreenSoon();
    }
    setHealth(await callQuiet("SourceHealth"));
    renderSidebar();
    renderHead();
    loadCacheInfo();
    const list = await callQuiet("Ticker");
    tickerChecked();
    if (Array.isArray(list) && list.length) renderTicker(list);
    else refreshTickerNote();
  })();
}

function onBreaking(list) {
  if (!Array.isArray(list) || !list.length) return;
  noteNews();
  toast("info", t("breakingIn") + " · " + list.length, list[0] && list[0].title);
  renderTicker(list);
  takeBreaking(list);
}

drawBrand();
watchLooking();
wire();
boot();
