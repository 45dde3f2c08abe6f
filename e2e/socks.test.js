// The program behind a SOCKS proxy, as a reader on a filtered network runs
// it: ALL_PROXY=socks5h://… is its only way to the world (the HTTP proxy is
// not named), host names are resolved by the proxy, and nothing goes around
// it. The world's journal shows how every request came in.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { BIN, built, worldFor, programFor } = require('./harness');

const skip = built('newswire', 'news') ? false : `build newswire and pelora-news first (${BIN.news})`;

test('a desk loads end to end through socks5h, names resolved by the proxy', { skip }, async (t) => {
  const world = await worldFor(t, 'calm', { socks: true });
  assert.match(world.socks, /^socks5h:\/\/127\.0\.0\.1:\d+$/);
  const program = await programFor(t, world, { route: 'socks' });

  const result = (await program.call('LoadCategory', 'world', true)).value;
  assert.equal(result.category, 'world');
  assert.equal(result.offline, false);
  assert.ok(result.articles.length > 0, JSON.stringify(result.status));
  const health = (await program.call('SourceHealth')).value;
  // Everything the program asked for has been asked by now.
  await program.stop();

  const journal = world.journal();
  const connects = journal.filter((e) => e.event === 'socks');
  const requests = journal.filter((e) => e.event === 'request');
  assert.ok(connects.length > 0, 'the program went through the SOCKS door');
  for (const connect of connects) {
    assert.equal(connect.addressType, 'domain', `resolved before the proxy: ${JSON.stringify(connect)}`);
    assert.match(connect.host, /^[a-z0-9.-]+\.[a-z]+$/i);
    assert.ok(connect.port === 443 || connect.port === 80, JSON.stringify(connect));
    assert.equal(connect.reply, 0);
  }
  const stray = requests.filter((r) => r.via !== 'socks');
  assert.deepEqual(stray, [], 'no request came in by another door');
  // Every request went to the host its tunnel was opened for.
  const tunnelled = new Set(connects.map((c) => c.host.toLowerCase()));
  for (const r of requests) assert.ok(tunnelled.has(new URL(r.url).hostname), r.url);

  // Each source that answered was answered by the world, through the proxy.
  const asked = new Set(requests.map((r) => r.url));
  const urlOf = new Map(health.map((h) => [h.id, h.url]));
  const answered = result.status.filter((s) => s.ok && urlOf.has(s.sourceId));
  assert.ok(answered.length > 0, JSON.stringify(result.status));
  for (const s of answered) assert.ok(asked.has(urlOf.get(s.sourceId)), `${s.sourceId}: ${urlOf.get(s.sourceId)}`);
});
