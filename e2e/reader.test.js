// The reader end to end without a browser: pelora-news --serve over the
// simulated world, opening stories through the bridge as the page does.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { BIN, built, worldFor, programFor } = require('./harness');

const opts = { skip: built('news', 'newswire') ? false : `build ${BIN.news} and ${BIN.newswire} first (PELORA_BUILD)`,
  timeout: 180000 };

const open = async (app, story) =>
  (await app.call('OpenArticleWithTitle', story.link, story.title, story.sourceUrl || '')).value;

test('a direct story opens as clean text with its reading time, and again from the cache', opts, async (t) => {
  const world = await worldFor(t, 'calm');
  const app = await programFor(t, world);
  const desk = (await app.call('LoadCategory', 'world', true)).value;
  const story = desk.articles.find((a) => !a.link.includes('news.google.com'));
  assert.ok(story, 'a direct story on the world desk');

  const read = await open(app, story);
  assert.equal(read.readable, true, read.error);
  assert.equal(read.url, story.link);
  assert.equal(read.resolved, false);
  assert.ok(read.wordCount >= 60, `wordCount ${read.wordCount}`);
  assert.equal(read.readMinutes, Math.max(1, Math.floor(read.wordCount / 220)));
  assert.match(read.content, /^<(p|h[234]|blockquote|pre)[ >]/);
  assert.doesNotMatch(read.content, /<(a|img|script|div|span)\b/);
  assert.equal(read.errorCode, undefined);

  const again = await open(app, story);
  assert.deepEqual(again, read);
});

test('Google News stories resolve to the publisher, or say why and offer the publisher', opts, async (t) => {
  const world = await worldFor(t, 'calm');
  const app = await programFor(t, world);
  const events = app.events();
  t.after(() => events.close());
  await app.call('LoadCategory', 'world', true);
  const update = await events.waitFor((e) => e.event === 'category_update' && e.data.category === 'world');
  const stories = update.data.articles.filter((a) => a.link.startsWith('https://news.google.com/')).slice(0, 8);
  assert.ok(stories.length > 0, 'Google News stories on the world desk');

  let resolved = 0;
  for (const story of stories) {
    const read = await open(app, story);
    assert.equal(read.url, story.link);
    if (read.resolved) {
      resolved++;
      assert.equal(read.readable, true, read.error);
      assert.ok(!read.finalUrl.includes('news.google.com'), read.finalUrl);
    } else {
      assert.equal(read.errorCode, 'googleNews');
      const fallback = /^https?:\/\//.test(story.sourceUrl || '') ? story.sourceUrl : story.link;
      assert.equal(read.finalUrl, fallback);
    }
  }
  assert.ok(resolved > 0, 'at least one link resolved');
});
