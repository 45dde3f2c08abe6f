// What the page says about the network and the sources, always from what the
// backend last answered: the status pill (live, offline, syncing while the
// state is unknown or a refresh runs, or stopped once the program is gone),
// and the source status of the sidebar foot from the health list with the
// page's own observations laid over it.
// The health list is fetched again shortly after every desk load.

import { html } from "./format.js";
import { observeSources, sourceBoard, forgetOffline, verdictOf } from "./merge.js";
import { callQuiet, programStopped } from "./host.js";
import { $, setHTML } from "./dom.js";
import { t, tf } from "./text.js";
import { settings } from "./prefs.js";

const HEALTH_DELAY = 400;
const PIPS = 40;

let connection; // true, false, or undefined while unknown
let heldOffline = false; // auto refresh off: offline until the next live_stats
let syncing = false;
let health = [];
let seen = {};
let healthTimer = null;
const healthListeners = [];
const connectionListeners = [];

// Unset connection counts as online for the label when nothing says otherwise.
export function online() {
  return connection !== false;
}

export function knownOffline() {
  return connection === false;
}

export function paintPill() {
  const pill = $("livePill");
  if (!pill) return;
  let state;
  if (programStopped()) state = "stopped";
  else if (syncing || (connection === undefined && !heldOffline)) state = "syncing";
  else if (heldOffline || connection === false) state = "offline";
  else state = "live";
  pill.classList.remove("live", "offline", "syncing", "stopped");
  pill.classList.add(state);
  $("livePillText").textContent = t(state === "syncing" ? "syncing" : state);
}

// A verdict of the backend about the network (undefined says nothing).
export function setConnection(on) {
  if (on === undefined) return;
  const was = connection;
  connection = !!on;
  if (connection && was === false) seen = forgetOffline(seen);
  paintPill();
  if (was !== connection) {
    updateSourceStat();
    for (const fn of healthListeners) fn();
    for (const fn of connectionListeners) fn(connection);
  }
}

export function onConnectionChange(fn) {
  connectionListeners.push(fn);
}

// A desk or search answer: its verdict and its sources.
export function noteResult(result) {
  seen = observeSources(seen, result);
  setConnection(verdictOf(result));
  updateSourceStat();
}

// A desk's background wave: its sources' states, but no verdict about the
// network. A wave can belong to a load asked for before the network went
// (one of a page since reloaded), so only answers and live statistics say
// whether the page is online.
export function noteSources(result) {
  seen = observeSources(seen, result);
  updateSourceStat();
}

// Live statistics: from the event they always count; from LiveStatsNow only
// once a poll has run (before it, `online` is true by default).
export function noteLiveStats(stats, fromEvent) {
  if (!stats || typeof stats.online !== "boolean") return;
  if (fromEvent) heldOffline = false;
  else if (!stats.lastPoll || String(stats.lastPoll).startsWith("0001-")) return;
  setConnection(stats.online);
}

// Auto refresh switched: off shows offline until the next live_stats event;
// on shows the last known state.
export function holdOffline(on) {
  heldOffline = !!on;
  paintPill();
}

export function setSyncing(on) {
  syncing = !!on;
  paintPill();
}

// The health list with the page's observations: { list, ok, failed, unchecked }.
export function board() {
  return sourceBoard(health, seen, connection === false);
}

export function onHealthChange(fn) {
  healthListeners.push(fn);
}

export function setHealth(list) {
  if (!Array.isArray(list)) return;
  health = list;
  updateSourceStat();
  for (const fn of healthListeners) fn();
}

// Fetches the health list again a moment after a desk load (loads that end
// together share one call).
export function refreshHealthSoon() {
  clearTimeout(healthTimer);
  healthTimer = setTimeout(async () => {
    setHealth(await callQuiet("SourceHealth"));
  }, HEALTH_DELAY);
}

export async function refreshHealthNow() {
  clearTimeout(healthTimer);
  setHealth(await callQuiet("SourceHealth"));
}

// The sidebar foot: reachable / checked, a pip per source (at most 40), the
// note, and the chip (on when any source answers, off when every checked one
// failed, neutral before anything was checked).
export function updateSourceStat() {
  const b = board();
  const checked = b.ok + b.failed;
  const count = $("srcCount");
  if (!count) return;
  count.textContent = b.list.length ? b.ok + "/" + checked : "0";
  const note = $("srcNote");
  if (!b.list.length) {
    note.setAttribute("data-i18n", "checking");
    note.textContent = t("checking");
  } else {
    note.removeAttribute("data-i18n");
    note.textContent = b.unchecked ? tf("reachableUnchecked", b.ok, b.unchecked) : b.ok + " " + t("healthy");
  }
  setHTML($("srcBar"), html`${b.list.slice(0, PIPS).map((s) => html`<span class="pip ${s.state}"></span>`)}`);
  const chip = $("srcChip");
  chip.classList.toggle("on", b.ok > 0);
  chip.classList.toggle("off", b.ok === 0 && b.failed > 0);
}

export function autoRefreshOn() {
  return settings().autoRefresh !== false;
}
