// Desks, search and the saved list (what the user browses): the desk list of
// the sidebar, the content head, the home and desk layouts, the foot,
// navigation and desk loads, background waves ("category_update"), search,
// and the state of each desk. A desk's list takes answers and waves merged by
// story id (merge.js); an empty desk shows placeholders only while a load or
// its background wave is pending, else an empty state that says why, with a
// retry.

import { html, storedAt } from "./format.js";
import { emptyDesk, takeAnswer, takeWave, verdictOf, wavePending } from "./merge.js";
import { call, messageOf, programStopped } from "./host.js";
import { $, icon, setHTML, insertHTML } from "./dom.js";
import { t, tf, locale, storyCount } from "./text.js";
import { perCategory } from "./prefs.js";
import { savedCount, savedList, savedStory } from "./library.js";
import { board, noteResult, noteSources, refreshHealthSoon, knownOffline } from "./status.js";
import { hydrateImages } from "./images.js";
import { translateView } from "./translate.js";
import { tickerStory } from "./ticker.js";
import { toast } from "./notices.js";
import {
  heroHTML,
  section,
  cardsHTML,
  rowsHTML,
  placeholders,
  placeholderCards,
  emptyState,
  sourceTilesHTML,
} from "./cards.js";

const WAR_GROUP = ["war", "ukraine", "gaza"];
const FOOT_THRESHOLD = 32;
const SOURCE_TILES = 18;
const SEARCH_DELAY = 420;
// A background wave ends within its sources' 16-second deadline; after that
// nothing more can come for a desk that is still empty.
const WAVE_GRACE_MS = 18000;

let categories = [];
const lists = {}; // desk id (or "search") -> { articles, waveAt }
const info = {}; // desk id (or "search") -> what its last answer said
let current = "home";
let query = "";
let expanded = false;
let searchSeq = 0;
let searchTimer = null;
let waveTimer = null;

function infoOf(id) {
  if (!info[id]) info[id] = { loads: 0, answered: false, offline: false, fromDisk: false, fetched: "", waveUntil: 0, error: "" };
  return info[id];
}

export function setCategories(list) {
  categories = Array.isArray(list) ? list.slice().sort((a, b) => (a.order || 0) - (b.order || 0)) : [];
}

export function currentView() {
  return current;
}

function category(id) {
  return categories.find((c) => c.id === id);
}

function accentFor(id) {
  const a = (category(id) || {}).accent;
  return a === "danger" || a === "warning" || a === "success" || a === "primary" ? a : "primary";
}

export function setAccent() {
  document.body.dataset.accent = current === "search" || current === "saved" ? "primary" : accentFor(current);
}

export function hasList(id) {
  return lists[id] !== undefined;
}

function articlesOf(id) {
  return (lists[id] && lists[id].articles) || [];
}

// A story by id: the saved copy first, then every list held, then the ticker.
export function lookup(id) {
  if (!id) return null;
  const saved = savedStory(id);
  if (saved) return saved;
  for (const key of Object.keys(lists)) {
    const hit = lists[key].articles.find((a) => a.id === id);
    if (hit) return hit;
  }
  return tickerStory(id);
}

// ---------- Sidebar and head ----------

function navItem(id, iconName, name, count, extra) {
  const active = current === id;
  return html`<button type="button" class="nav-item${extra ? " " + extra : ""}${active ? " active" : ""}" data-go="${id}"${
    active && html` aria-current="page"`
  }>${icon(iconName)}<span class="nav-name">${name}</span>${count > 0 && html`<span class="badge">${count}</span>`}</button>`;
}

export function renderSidebar() {
  const main = [];
  const war = [];
  for (const c of categories) {
    if (c.id === "live") continue;
    (WAR_GROUP.includes(c.id) ? war : main).push(c);
  }
  const group = (list, heading, extra) =>
    list.length > 0 &&
    html`<div class="nav-section">${t(heading)}</div>${list.map((c) => navItem(c.id, c.icon, c.name, articlesOf(c.id).length, extra))}`;
  setHTML($("sidebarNav"), html`${navItem("saved", "bookmark", t("saved"), savedCount(), "")}${group(main, "desks", "")}${group(war, "warDesks", "sub")}`);
}

// The line under the title when the stories on screen are a stored copy.
function headNote() {
  const i = info[current];
  if (!i) return "";
  if (current === "search" && i.fromDisk) return tf("earlierResults", storedAt(i.fetched, Date.now(), locale()));
  if (current !== "search" && current !== "saved" && i.fromDisk && articlesOf(current).length) {
    return tf("savedCopyFrom", storedAt(i.fetched, Date.now(), locale()));
  }
  return "";
}

export function renderHead() {
  const chips = $("headChips");
  setHTML(chips, html`<span class="chip" id="trChip" hidden></span>`);
  const title = $("headTitle");
  const sub = $("headSub");
  if (current === "saved") {
    title.textContent = t("saved");
    sub.textContent = storyCount(savedCount());
  } else if (current === "search") {
    title.textContent = t("searchFor") + " " + query;
    sub.textContent = "";
  } else {
    const c = category(current);
    title.textContent = c ? c.name : "Home";
    const n = articlesOf(current).length;
    sub.textContent = n ? storyCount(n) : "";
    insertHTML(chips, "beforeend", html`<span class="chip chip-order" aria-hidden="true">${t("latest")}</span>`);
  }
  const note = $("headNote");
  const text = headNote();
  note.hidden = !text;
  setHTML(note, text ? html`${icon("clock")}<span>${text}</span>` : "");
}

// The home desk's first screen as the page drew it, for the host to serve
// at the next start before any script runs: the view's sections that begin
// within the content area's height, the head's texts, and the saved-copy
// label the next start shows over it. Null unless home shows stories.
export function firstScreen() {
  const view = $("view");
  if (current !== "home" || !view.querySelector("[data-open]")) return null;
  const top = view.getBoundingClientRect().top;
  const height = $("content").clientHeight;
  const parts = [];
  for (const el of view.children) {
    if (parts.length && el.getBoundingClientRect().top - top > height) break;
    // Style values go back to the data attributes they came from: the
    // document carries no style attribute.
    const copy = el.cloneNode(true);
    for (const styled of [copy, ...copy.querySelectorAll("[style]")]) {
      const hue = styled.style && styled.style.getPropertyValue("--hue");
      if (hue) styled.setAttribute("data-hue", hue.trim());
      styled.removeAttribute("style");
    }
    parts.push(copy.outerHTML);
  }
  const i = infoOf("home");
  const fetched = i.fetched || new Date().toISOString();
  return {
    view: parts.join(""),
    title: $("headTitle").textContent,
    sub: $("headSub").textContent,
    note: tf("savedCopyFrom", storedAt(fetched, Date.now(), locale())),
    accent: document.body.dataset.accent || "",
  };
}

// ---------- Views ----------

function sourcesSection() {
  const up = board().list.filter((s) => s.state === "ok").slice(0, SOURCE_TILES);
  return html`<section class="sec sec-sources"><h2 class="sec-title">${icon("globe")}<span>${t("fromSources")}</span></h2>${sourceTilesHTML(
    up,
  )}</section>`;
}

function homeView(list) {
  const cards = list.slice(1, 13);
  const wire = list.slice(13, expanded ? 53 : 31);
  return html`${heroHTML(list[0])}${cards.length > 0 && section("topStories", "spark", cardsHTML(cards))}${
    wire.length > 0 && section("wire", "", rowsHTML(wire, true))
  }${board().list.length > 0 && sourcesSection()}`;
}

function deskView(list) {
  const rows = list.slice(12, 12 + (expanded ? 40 : 20));
  return html`${section("latest", "image", cardsHTML(list.slice(0, 12)))}${rows.length > 0 && section("wire", "", rowsHTML(rows, false))}`;
}

function retryButton(id) {
  return { label: t("retry"), attrs: html`data-retry="${id}"` };
}

// An empty desk: placeholders while something is pending, else why it is
// empty. Schedules a repaint for when a pending wave has had its time.
function emptyDeskView(id) {
  const i = infoOf(id);
  if (i.error) return emptyState("close", t("deskFailed"), i.error, { cls: "error", button: retryButton(id) });
  const now = Date.now();
  const pending = i.loads > 0 || !i.answered || (i.waveUntil > now && !i.offline);
  if (pending) {
    if (i.loads === 0 && i.waveUntil > now) {
      clearTimeout(waveTimer);
      waveTimer = setTimeout(() => {
        if (current === id && !articlesOf(id).length) render();
      }, i.waveUntil - now + 50);
    }
    return placeholders();
  }
  if (i.offline || knownOffline()) {
    return emptyState("broadcast", t("emptyOfflineTitle"), t("emptyOfflineBody"), { cls: "empty-desk offline", button: retryButton(id) });
  }
  return emptyState("text", t("emptyDeskTitle"), t("emptyDeskBody"), { cls: "empty-desk", button: retryButton(id) });
}

function savedView() {
  const list = savedList();
  if (!list.length) return emptyState("bookmark", t("nothingSaved"), t("nothingSavedBody"));
  return rowsHTML(list, false);
}

function searchView() {
  const list = articlesOf("search");
  const i = infoOf("search");
  if (i.loads > 0) return placeholderCards(6);
  if (!list.length) {
    if (i.offline || knownOffline()) {
      return emptyState("search", t("searchOfflineTitle"), t("searchOfflineBody"), { button: { label: t("retry"), attrs: html`data-retry="search"` } });
    }
    return emptyState("search", t("noResults"), t("noResultsBody"));
  }
  const rows = list.slice(12, 52);
  return html`${cardsHTML(list.slice(0, 12))}${rows.length > 0 && html`<div class="sec">${rowsHTML(rows, false)}</div>`}`;
}

// The program behind the page is gone: what happened and how to go on, in
// place of every view.
function stoppedView() {
  return emptyState("close", t("programStopped"), t("programStoppedBody"), { cls: "error stopped" });
}

// The view last drawn: drawing the same view again (a save, a language
// change, a wave) does not replay the entrance animations.
let drawn = "";

export function render() {
  const view = $("view");
  let total = 0;
  let markup;
  if (programStopped()) markup = stoppedView();
  else if (current === "saved") markup = savedView();
  else if (current === "search") markup = searchView();
  else {
    const list = articlesOf(current);
    total = list.length;
    markup = list.length ? (current === "home" ? homeView(list) : deskView(list)) : emptyDeskView(current);
  }
  const key = current + ":" + (current === "search" ? query + ":" + articlesOf("search").length : total > 0);
  view.classList.toggle("calm", key === drawn);
  drawn = key;
  setHTML(view, markup);
  hydrateImages(view);
  renderFoot(total);
  translateView();
}

// Source tiles follow the health list without repainting the rest of home.
export function renderSourceTiles() {
  if (current !== "home" || !articlesOf("home").length) return;
  const view = $("view");
  const old = view.querySelector(".sec-sources");
  if (!board().list.length) {
    if (old) old.remove();
    return;
  }
  if (old) {
    const holder = document.createElement("div");
    setHTML(holder, sourcesSection());
    old.replaceWith(holder.firstElementChild);
  } else {
    insertHTML(view, "beforeend", sourcesSection());
  }
}

function renderFoot(total) {
  const foot = $("viewFoot");
  if (current === "saved" || current === "search" || total <= FOOT_THRESHOLD) {
    foot.hidden = true;
    return;
  }
  foot.hidden = false;
  const btn = $("btnMore");
  btn.setAttribute("data-i18n", expanded ? "showLess" : "showMore");
  btn.textContent = t(expanded ? "showLess" : "showMore");
  $("footNote").textContent = expanded ? String(total) : FOOT_THRESHOLD + " / " + total;
}

export function toggleExpanded() {
  expanded = !expanded;
  render();
  if (!expanded) $("content").scrollTop = 0;
}

function repaintAll() {
  renderSidebar();
  renderHead();
  render();
}

// ---------- Navigation and loading ----------

export function go(id) {
  current = id;
  expanded = false;
  setAccent();
  $("viewFoot").hidden = true;
  $("content").scrollTop = 0;
  if (info[id]) info[id].error = "";
  repaintAll();
  if (id === "saved") return;
  if (id === "search") {
    if (query) runSearch(query);
    return;
  }
  refresh(id, !hasList(id));
}

// Takes a desk answer into the desk's list and state. Answers the verdict of
// the answer about the network.
function takeResult(id, res) {
  lists[id] = takeAnswer(lists[id] || emptyDesk(), res, perCategory());
  const i = infoOf(id);
  const verdict = verdictOf(res);
  i.answered = true;
  i.error = "";
  i.fromDisk = !!(res && res.fromDisk);
  i.fetched = (res && res.fetched) || "";
  i.offline = !!(res && res.offline && !res.fromDisk) || verdict === false;
  i.waveUntil = wavePending(res) ? Date.now() + WAVE_GRACE_MS : 0;
  noteResult(res);
  return verdict;
}

function offlineNotice(res) {
  if (res && (res.offline || verdictOf(res) === false)) toast("info", t("offlineTitle"), t(res.fromDisk ? "offlineBody" : "offlineEmptyBody"));
}

// Loads a desk (force true) and shows it if it is still the one shown.
// Answers the result, or undefined on failure.
export async function refresh(id, withPlaceholders) {
  const i = infoOf(id);
  i.loads++;
  i.error = "";
  if (current === id && (withPlaceholders || !articlesOf(id).length)) render();
  let res;
  try {
    res = await call("LoadCategory", id, true);
  } catch (e) {
    i.loads--;
    i.error = messageOf(e);
    if (programStopped()) {
      // Said once, in place of the view.
      if (current === id) render();
      return undefined;
    }
    if (current === id) {
      // Stories on screen stay; the failure is said in a notice. An empty
      // desk shows the failure in its place, with a retry.
      if (articlesOf(id).length) toast("error", t("deskFailed"), i.error);
      else {
        render();
        $("viewFoot").hidden = true;
      }
    }
    return undefined;
  }
  i.loads--;
  takeResult(id, res || {});
  if (current === id) {
    render();
    offlineNotice(res);
  }
  renderSidebar();
  renderHead();
  refreshHealthSoon();
  return res;
}

// The stored copy of a desk painted at boot, before any network answer.
export function takeStored(id, res) {
  if (!res || !Array.isArray(res.articles) || !res.articles.length || hasList(id)) return false;
  lists[id] = takeAnswer(emptyDesk(), res, perCategory());
  if (current === id) repaintAll();
  else renderSidebar();
  return true;
}

// A desk loaded at boot outside the shown view (the live desk): stored,
// its verdict noted, repainted if shown.
export function takeBootLoad(id, res) {
  takeResult(id, res || {});
  if (current === id) {
    render();
    offlineNotice(res);
  }
}

// Marks a desk as loading or done for the empty-state rules while boot runs
// its own calls for it.
export function bootLoading(id, on) {
  infoOf(id).loads += on ? 1 : -1;
}

// "category_update": the background wave of a load of the shown desk. Its
// source states are newer than the desk's answer when that answer comes
// later: the source status follows them at once, whichever desk is shown.
export function onCategoryUpdate(res) {
  if (!res || !res.category || !Array.isArray(res.articles)) return;
  noteSources(res);
  const id = res.category;
  if (id !== current) return;
  const i = infoOf(id);
  const { desk, added } = takeWave(lists[id] || emptyDesk(), res, perCategory());
  lists[id] = desk;
  i.waveUntil = 0;
  refreshHealthSoon();
  // A desk already at its story limit keeps what it shows: stories of the
  // wave cut away at the end change nothing on screen.
  if (!added) {
    if (!articlesOf(id).length) render();
    return;
  }
  i.fromDisk = false;
  i.offline = false;
  if (expanded) return;
  const shown = $("view").querySelectorAll("[data-open]").length;
  repaintAll();
  // Offline, a wave can only bring back stored stories: nothing is new.
  if (!shown && added && !knownOffline()) toast("info", t("newStories"), String(added));
}

// Cuts every desk held to the stories-per-desk setting (after it changed)
// and draws the page again.
export function applyStoryLimit() {
  const limit = perCategory();
  for (const id of Object.keys(lists)) {
    if (id !== "search" && lists[id].articles.length > limit) lists[id] = { ...lists[id], articles: lists[id].articles.slice(0, limit) };
  }
  repaintAll();
}

// "breaking": in front of the live desk, the first 60 kept.
export function takeBreaking(list) {
  const live = articlesOf("live");
  const ids = new Set(list.map((a) => a && a.id));
  lists.live = { articles: list.concat(live.filter((a) => !ids.has(a.id))).slice(0, 60), waveAt: lists.live ? lists.live.waveAt : 0 };
  if (current === "live" || current === "home") render();
}

export function retry(id) {
  if (id === "search") {
    if (query) runSearch(query);
    return;
  }
  refresh(id, true);
}

// The desk a refresh applies to: the shown one, home for search and saved.
export function refreshTarget() {
  return current === "search" || current === "saved" ? "home" : current;
}

// ---------- Search ----------

export function onSearchInput() {
  const input = $("searchInput");
  $("searchClear").hidden = input.value === "";
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => runSearch(input.value), SEARCH_DELAY);
}

export function searchFor(text) {
  const input = $("searchInput");
  input.value = text || "";
  $("searchClear").hidden = input.value === "";
  clearTimeout(searchTimer);
  runSearch(input.value);
}

export function clearSearch() {
  searchFor("");
}

async function runSearch(raw) {
  const text = String(raw || "").trim();
  const seq = ++searchSeq;
  if (!text) {
    if (current === "search") go("home");
    return;
  }
  query = text;
  current = "search";
  expanded = false;
  setAccent();
  $("viewFoot").hidden = true;
  const i = infoOf("search");
  i.loads++;
  repaintAll();
  let res;
  try {
    res = await call("SearchNews", text);
  } catch (e) {
    i.loads--;
    if (seq !== searchSeq) return;
    i.error = messageOf(e);
    if (current === "search") repaintAll();
    return;
  }
  i.loads--;
  if (seq !== searchSeq) return;
  lists.search = { articles: (res && Array.isArray(res.articles) && res.articles.filter((a) => a && a.id)) || [], waveAt: 0 };
  i.answered = true;
  i.error = "";
  i.fromDisk = !!(res && res.fromDisk);
  i.fetched = (res && res.fetched) || "";
  i.offline = !!(res && res.offline);
  noteResult(res);
  if (current === "search") repaintAll();
}
