// The page's rules about backend answers (frontend/js/merge.js): desk lists
// merged from answers and background waves, what an answer says about the
// network, pending waves, and the state of each source.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  emptyDesk, takeAnswer, takeWave, verdictOf, wavePending, sourceState, observeSources, sourceBoard, forgetOffline,
} from '../../frontend/js/merge.js';

const story = (id) => ({ id: String(id), title: `Story ${id}` });
const ids = (list) => list.map((a) => a.id);
const at = (min) => `2025-03-10T12:${String(min).padStart(2, '0')}:00Z`;

test('an answer replaces the held list unless a newer wave reached the page first', () => {
  const held = { articles: [1, 2, 3].map(story), waveAt: 0 };
  const fresh = takeAnswer(held, { fetched: at(5), articles: [4, 5].map(story) }, 60);
  assert.deepEqual(ids(fresh.articles), ['4', '5']);

  // The wave (fetched at :06) came before the answer of its own load (:05):
  // nothing the wave brought is lost, and the answer adds what it lacks.
  const { desk } = takeWave(emptyDesk(), { fetched: at(6), articles: [1, 2, 3, 9].map(story) }, 60);
  const merged = takeAnswer(desk, { fetched: at(5), articles: [1, 2, 7].map(story) }, 60);
  assert.deepEqual(ids(merged.articles), ['1', '2', '3', '9', '7']);
  // Capped by the desk's story limit.
  assert.deepEqual(ids(takeAnswer(desk, { fetched: at(5), articles: [7, 8].map(story) }, 5).articles), ['1', '2', '3', '9', '7']);
  // A newer answer than the wave replaces as usual.
  assert.deepEqual(ids(takeAnswer(desk, { fetched: at(7), articles: [7].map(story) }, 60).articles), ['7']);
  // An answer (or a stored copy) longer than the limit is cut to it.
  const long = Array.from({ length: 300 }, (_, i) => story(i));
  assert.deepEqual(ids(takeAnswer(held, { fetched: at(5), articles: long }, 24).articles), ids(long.slice(0, 24)));
  // Absent lists and stories without ids count as empty.
  assert.deepEqual(takeAnswer(emptyDesk(), { articles: null }, 60).articles, []);
  assert.deepEqual(ids(takeAnswer(emptyDesk(), { articles: [story(1), null, { title: 'x' }] }, 60).articles), ['1']);
});

test('a wave appends only stories not held, cut to the limit, counting what stays', () => {
  const held = { articles: [1, 2, 3].map(story), waveAt: 0 };
  const table = [
    { wave: [2, 3, 4, 5], limit: 60, want: ['1', '2', '3', '4', '5'], fresh: 2, added: 2 },
    { wave: [1, 2, 3], limit: 60, want: ['1', '2', '3'], fresh: 0, added: 0 },
    { wave: [4, 5, 6, 7], limit: 5, want: ['1', '2', '3', '4', '5'], fresh: 4, added: 2 },
    // A held list longer than the limit is cut once something new arrives.
    { wave: [4], limit: 2, want: ['1', '2'], fresh: 1, added: 0 },
  ];
  for (const { wave, limit, want, fresh, added } of table) {
    const got = takeWave(held, { fetched: at(1), articles: wave.map(story) }, limit);
    assert.deepEqual(ids(got.desk.articles), want, `wave ${wave}`);
    assert.equal(got.fresh, fresh, `wave ${wave}`);
    assert.equal(got.added, added, `wave ${wave}`);
    assert.equal(got.desk.waveAt, Date.parse(at(1)));
  }
  // The first wave of a desk with nothing held: everything up to the limit is new.
  const first = takeWave(undefined, { fetched: at(1), articles: Array.from({ length: 309 }, (_, i) => story(i)) }, 60);
  assert.equal(first.added, 60);
});

test('what an answer says about the network', () => {
  const st = (...oks) => oks.map((ok, i) => ({ sourceId: `s${i}`, name: `S${i}`, ok }));
  const table = [
    ['a fetch with one source answering', { elapsed: 120, status: st(false, true, false) }, true],
    ['every tried source failed', { elapsed: 40, status: st(false, false, false) }, false],
    ['every source failed, no stored copy (offline)', { elapsed: 40, offline: true, status: st(false, false) }, false],
    ['a single failing source', { elapsed: 40, status: st(false) }, undefined],
    ['from disk after a fetch', { elapsed: 30, fromDisk: true, offline: true, total: 16, status: st(true, true) }, false],
    ['from disk, a desk of one source', { elapsed: 30, fromDisk: true, offline: true, total: 1, status: st(true) }, undefined],
    ['from disk, nothing fetched (a first wave with no direct feed)', { elapsed: 0, fromDisk: true, offline: true, total: 1, status: st(true) }, undefined],
    ['a stored copy served without fetching', { elapsed: 0, status: st(true, true) }, undefined],
    ['an unknown desk', { elapsed: 0, offline: true, status: [] }, undefined],
    ['nothing tried', { elapsed: 3, status: [] }, undefined],
    ['no answer', null, undefined],
  ];
  for (const [name, result, want] of table) assert.equal(verdictOf(result), want, name);
});

test('a wave is pending while the first answer reports fewer sources than the desk has', () => {
  assert.equal(wavePending({ total: 16, status: new Array(15).fill({ ok: true }) }), true);
  assert.equal(wavePending({ total: 1, status: [] }), true);
  assert.equal(wavePending({ total: 3, status: new Array(3).fill({ ok: true }) }), false);
  assert.equal(wavePending({ total: 16, fromDisk: true, status: [] }), false);
  assert.equal(wavePending(null), false);
});

test('source states: reachable, failing, never checked', () => {
  const table = [
    [{ ok: true, count: 10, tookMs: 40 }, 'ok'],
    [{ ok: false, error: 'HTTP 503', tookMs: 12 }, 'failed'],
    [{ ok: false, tookMs: 16000 }, 'failed'],
    [{ ok: false, offline: true }, 'failed'],
    [{ ok: false, count: 0, tookMs: 0 }, 'unchecked'],
    [undefined, 'unchecked'],
  ];
  for (const [s, want] of table) assert.equal(sourceState(s), want, JSON.stringify(s));
});

test('the source board lays the page\'s observations over the health list', () => {
  const health = [
    { id: 'a', name: 'A', ok: true, count: 5, tookMs: 30 },
    { id: 'b', name: 'B', ok: true, count: 5, tookMs: 30 },
    { id: 'c', name: 'C', ok: false, count: 0, tookMs: 0 },
    { id: 'd', name: 'D', ok: false, error: 'HTTP 404', tookMs: 9 },
  ];
  let seen = {};
  let b = sourceBoard(health, seen);
  assert.deepEqual([b.ok, b.failed, b.unchecked], [2, 1, 1]);
  assert.deepEqual(b.list.map((e) => e.state), ['ok', 'ok', 'unchecked', 'failed']);

  // A fetched answer: its statuses count as they are; the last one of a source wins.
  seen = observeSources(seen, { elapsed: 50, status: [{ sourceId: 'c', ok: true, count: 3, tookMs: 20 }, { sourceId: 'a', ok: true }, { sourceId: 'a', ok: false, error: 'reset' }] });
  b = sourceBoard(health, seen);
  assert.deepEqual(b.list.map((e) => e.state), ['failed', 'ok', 'ok', 'failed']);
  // From disk after a fetch: none of the stored copy's sources delivered now.
  seen = observeSources(seen, { elapsed: 50, fromDisk: true, status: [{ sourceId: 'b', ok: true }] });
  assert.equal(sourceBoard(health, seen).list[1].state, 'failed');
  // Served from the stored copy without a fetch: nothing learnt.
  assert.deepEqual(observeSources(seen, { elapsed: 0, status: [{ sourceId: 'd', ok: true }] }), seen);
  // The network back: the failures implied by the disk answer are forgotten.
  assert.equal(sourceBoard(health, forgetOffline(seen)).list[1].state, 'ok');
  // While the backend says the network is gone, nothing counts as reachable;
  // never-checked sources stay unchecked.
  b = sourceBoard(health, {}, true);
  assert.deepEqual([b.ok, b.failed, b.unchecked], [0, 3, 1]);
  assert.deepEqual(sourceBoard(null, {}), { list: [], ok: 0, failed: 0, unchecked: 0 });
});
