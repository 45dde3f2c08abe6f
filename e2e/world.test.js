// The program's library against the simulated world: every catalogue source
// through its own HTTP stack, the store's time budget under a slow network,
// failures of a stormy one, no network at all, and the browser host loading a
// desk end to end.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BIN, built, startWorld, worldFor, programFor, run } = require('./harness');

const skip = built('newswire', 'probe') ? false : `build newswire and pelora-probe first (${BIN.newswire})`;

test('every catalogue source answers through the proxy and reads into stories', { skip }, async (t) => {
  const world = await worldFor(t, 'calm');
  const { code, lines } = await run(BIN.probe, ['sources'], { env: world.env() });
  assert.equal(code, 0);
  const outlets = lines.filter((l) => !l.id.startsWith('gnews.'));
  const google = lines.filter((l) => l.id.startsWith('gnews.'));
  assert.equal(outlets.length, 43);
  assert.equal(google.length, 13 + 1); // every desk's feed and the search
  for (const line of lines) {
    assert.equal(line.error, null, `${line.id}: ${line.error}`);
    assert.ok(line.stories >= 10, `${line.id} has ${line.stories} stories`);
  }
  assert.ok(outlets.filter((l) => l.pictures > 0).length >= 30, 'most outlets carry pictures');
  assert.equal(lines.find((l) => l.id === 'cnn.world').url.startsWith('http://'), true);
});

test('a slow world: the budgeted load answers with the fast sources and leaves the rest', { skip }, async (t) => {
  const world = await worldFor(t, 'slow');
  const { code, lines } = await run(BIN.probe, ['desk', 'live', '--budget', '2000'], { env: world.env() });
  assert.equal(code, 0);
  const [{ result, remaining }] = lines;
  // Google News is always left to the second phase; the slow outlets (2.5 s
  // and more) cannot have arrived within 2 s.
  for (const id of ['gnews.live', 'thehill', 'skynews', 'semafor']) {
    assert.ok(remaining.includes(id), `${id} should remain: ${remaining}`);
  }
  const arrived = (result.status || []).filter((s) => s.ok).map((s) => s.sourceId);
  assert.ok(arrived.some((id) => id === 'aljazeera' || id === 'bellingcat'), `arrived: ${arrived}`);
  assert.ok(result.articles.length > 0);
  assert.equal(result.offline, false);
});

test('a stormy world: each failure reaches the source as its own error', { skip }, async (t) => {
  const world = await worldFor(t, 'storm');
  const { code, lines } = await run(BIN.probe, ['sources'], { env: world.env() });
  assert.equal(code, 0);
  const by = Object.fromEntries(lines.map((l) => [l.id, l]));
  assert.equal(by['guardian.mideast'].error, 'http 503 from https://www.theguardian.com/world/middleeast/rss');
  for (const id of ['cnn.world', 'cbc.world', 'abcnews', 'npr']) {
    assert.notEqual(by[id].error, null, `${id} should fail`);
  }
  assert.ok(by.npr.ms >= 10000, 'the silent host is given up only at the client limit');
  for (const id of ['techcrunch', 'skynews', 'wired', 'guardian.world']) {
    assert.equal(by[id].error, null, `${id}: ${by[id].error}`);
  }
  assert.equal(by.semafor.bytes, 6291456, 'a 7 MiB feed is cut at 6 MiB');
});

test('an offline world: every source fails and the desk falls back to its stored copy', { skip }, async (t) => {
  const feeds = fs.mkdtempSync(path.join(os.tmpdir(), 'pelora-e2e-feeds-'));
  t.after(() => fs.rmSync(feeds, { recursive: true, force: true }));
  const calm = await startWorld('calm');
  let first;
  try {
    first = await run(BIN.probe, ['desk', 'world', '--feeds', feeds], { env: calm.env() });
  } finally {
    await calm.stop();
  }
  assert.ok(first.lines[0].result.articles.length > 0);

  const world = await worldFor(t, 'offline');
  const sources = await run(BIN.probe, ['sources'], { env: world.env() });
  assert.equal(sources.lines.length, 57);
  for (const line of sources.lines) assert.notEqual(line.error, null, line.id);
  const { result } = (await run(BIN.probe, ['desk', 'world', '--feeds', feeds], { env: world.env() })).lines[0];
  assert.equal(result.offline, true);
  assert.equal(result.fromDisk, true);
  assert.deepEqual(result.articles.map((a) => a.id), first.lines[0].result.articles.map((a) => a.id));
});

test('the browser host loads a desk through the world', { skip: skip || (!built('news') && 'no pelora-news') }, async (t) => {
  const world = await worldFor(t, 'calm');
  const program = await programFor(t, world);
  const result = (await program.call('LoadCategory', 'world', true)).value;
  assert.equal(result.category, 'world');
  assert.ok(result.articles.length > 0, JSON.stringify(result.status));
  assert.ok(result.articles.every((a) => a.title && a.link.startsWith('http')));
});
