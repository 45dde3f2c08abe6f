// Pure rules about the backend's answers: how a desk's list takes a
// LoadCategory answer and a "category_update" wave (merged by story id, the
// newer result winning), what an answer says about the network, whether a
// desk still waits for its background wave, and the state of each source.
// Nothing here touches the document or the backend (tested by node,
// e2e/unit/merge.test.mjs).

import { parseTime } from "./format.js";

// Milliseconds of a result's `fetched` time; 0 when unknown.
export function fetchedMs(result) {
  const d = result && parseTime(result.fetched);
  return d ? d.getTime() : 0;
}

function articlesOf(result) {
  return result && Array.isArray(result.articles) ? result.articles.filter((a) => a && a.id) : [];
}

// A desk as the page holds it: its stories in display order and the fetched
// time of the newest background wave merged into them.
export function emptyDesk() {
  return { articles: [], waveAt: 0 };
}

// The desk after a LoadCategory answer, never more than `limit` stories (the
// stories-per-desk setting; a backend answer or a stored copy may hold
// hundreds). An answer older than a wave already merged (the wave reached
// the page first) never drops that wave's stories: the held list stays and
// gains the answer's stories it lacks, up to `limit`. Otherwise the answer's
// list, cut to `limit`, replaces the held one.
export function takeAnswer(desk, result, limit) {
  const answer = articlesOf(result);
  const at = fetchedMs(result);
  if (desk && desk.waveAt && at && desk.waveAt > at) {
    const ids = new Set(desk.articles.map((a) => a.id));
    const merged = desk.articles.slice();
    for (const a of answer) {
      if (merged.length >= limit) break;
      if (!ids.has(a.id)) {
        ids.add(a.id);
        merged.push(a);
      }
    }
    return { articles: merged, waveAt: desk.waveAt };
  }
  return { articles: answer.slice(0, limit), waveAt: desk ? desk.waveAt : 0 };
}

// The desk after a background wave: the stories not held yet (`fresh` of
// them) are appended and the list is cut to `limit`. `added` counts the new
// stories that survived the cut, which is what the user will see.
export function takeWave(desk, result, limit) {
  const held = desk ? desk.articles : [];
  const ids = new Set(held.map((a) => a.id));
  const incoming = [];
  for (const a of articlesOf(result)) {
    if (ids.has(a.id)) continue;
    ids.add(a.id);
    incoming.push(a);
  }
  const waveAt = Math.max(desk ? desk.waveAt : 0, fetchedMs(result));
  if (!incoming.length) return { desk: { articles: held, waveAt }, fresh: 0, added: 0 };
  const articles = held.concat(incoming).slice(0, limit);
  const added = Math.max(0, articles.length - Math.min(held.length, limit));
  return { desk: { articles, waveAt }, fresh: incoming.length, added };
}

// What a desk or search answer says about the network: false when it was
// answered from disk after a fetch (no source delivered) on a desk of at least
// three sources, or when at least two sources were tried and all failed; true
// when a source it fetched answered; undefined when it says nothing (a stored
// copy served without fetching, an unknown desk, a first wave that tried
// nothing, a single failing source, which is that outlet's trouble rather than
// the network's).
export function verdictOf(result) {
  if (!result || typeof result !== "object") return undefined;
  const status = Array.isArray(result.status) ? result.status : [];
  const fetched = Number(result.elapsed) > 0;
  if (result.fromDisk) return fetched && Number(result.total) >= 3 ? false : undefined;
  if (!fetched || !status.length) return undefined;
  if (status.some((s) => s && s.ok)) return true;
  return status.length >= 2 ? false : undefined;
}

// Whether a desk answer leaves sources to its background wave: the first wave
// reports only the sources it finished, the desk has `total`.
export function wavePending(result) {
  if (!result || result.fromDisk) return false;
  const status = Array.isArray(result.status) ? result.status : [];
  return Number(result.total) > status.length;
}

// The state of one source: "ok", "failed", or "unchecked" for a source never
// fetched (no status anywhere: not ok, no error, no time, no stories).
export function sourceState(s) {
  if (!s) return "unchecked";
  if (s.ok) return "ok";
  if (s.offline || s.error || Number(s.tookMs) > 0 || Number(s.count) > 0) return "failed";
  return "unchecked";
}

// Records what a desk answer says about its sources into `seen` (source id to
// status): a fetched answer's statuses as they are (the last one of a source
// wins); an answer from disk after a fetch means none of the stored copy's
// sources delivered now, so each is marked failed.
export function observeSources(seen, result) {
  if (!result || !(Number(result.elapsed) > 0)) return seen;
  const status = Array.isArray(result.status) ? result.status : [];
  const next = Object.assign({}, seen);
  for (const s of status) {
    if (!s || !s.sourceId) continue;
    next[s.sourceId] = result.fromDisk
      ? { sourceId: s.sourceId, name: s.name, ok: false, count: 0, tookMs: 0, offline: true }
      : s;
  }
  return next;
}

// The health list with what the page saw itself laid over it, each entry
// carrying its state, and the counts of reachable, failing and unchecked
// sources. While the backend says the network is gone (`offline`), no source
// counts as reachable: the list's last known states are from before.
export function sourceBoard(health, seen, offline) {
  const list = (Array.isArray(health) ? health : []).map((h) => {
    const over = seen && h && seen[h.id];
    const entry = over
      ? Object.assign({}, h, {
          ok: !!over.ok,
          count: over.count || 0,
          tookMs: over.tookMs || 0,
          error: over.error || "",
          offline: !!over.offline,
        })
      : Object.assign({}, h);
    if (offline && entry.ok) Object.assign(entry, { ok: false, offline: true });
    entry.state = sourceState(entry);
    return entry;
  });
  const count = (state) => list.filter((e) => e.state === state).length;
  return { list, ok: count("ok"), failed: count("failed"), unchecked: count("unchecked") };
}

// Forgets the failures an answer from disk implied, once the backend says the
// network answers again.
export function forgetOffline(seen) {
  const next = {};
  for (const [id, s] of Object.entries(seen || {})) if (!s.offline) next[id] = s;
  return next;
}
