// The page's pure helpers (frontend/js/format.js) as node imports them: the
// escaping template, times, publisher tiles, byte sizes, slider readouts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  esc, html, raw, parseTime, relTime, fullTime, readerTime, storedAt, hue, initials, formatBytes, sliderText, charCount, cutText,
  fill,
} from '../../frontend/js/format.js';

test('esc escapes the five characters and empties a missing value', () => {
  assert.equal(esc(`<a href="x" title='y'>&</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(esc(undefined), '');
  assert.equal(esc(null), '');
  assert.equal(esc(0), '0');
});

test('html escapes every value, keeps its own markup and raw(), joins lists, drops false', () => {
  const title = '"><img src=x onerror=alert(1)>';
  const out = String(html`<h3 title="${title}">${title}</h3>`);
  assert.equal(out, '<h3 title="&quot;&gt;&lt;img src=x onerror=alert(1)&gt;">&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</h3>');
  const items = ['a<b', 'c&d'].map((x) => html`<li>${x}</li>`);
  assert.equal(String(html`<ul>${items}</ul>`), '<ul><li>a&lt;b</li><li>c&amp;d</li></ul>');
  assert.equal(String(html`<p>${raw('<b>body</b>')}</p>`), '<p><b>body</b></p>');
  const cond = (on) => String(html`<i>${on && html`<b>x</b>`}${undefined}${null}</i>`);
  assert.equal(cond(true), '<i><b>x</b></i>');
  assert.equal(cond(false), '<i></i>');
  assert.equal(String(html`${3}`), '3');
});

test('relTime: now, minutes, hours, days, then the date; empty for unknown times', () => {
  const now = Date.parse('2025-03-10T12:00:00Z');
  const at = (sec) => new Date(now - sec * 1000).toISOString();
  const table = [[0, 'now'], [59, 'now'], [-300, 'now'], [60, '1m'], [3599, '59m'], [3600, '1h'], [86399, '23h'],
    [86400, '1d'], [6 * 86400 + 86399, '6d']];
  for (const [sec, want] of table) assert.equal(relTime(at(sec), now, 'now', 'en-GB'), want, `${sec} s`);
  assert.equal(relTime(at(8 * 86400), now, 'now', 'en-GB'), '2 Mar');
  assert.match(relTime(at(8 * 86400), now, 'همین حالا', 'fa-IR'), /^[\u06F0-\u06F9]+ /);
  // In Persian the numbers of ages are Persian digits too.
  const fa = [[0, 'همین حالا'], [60, '۱m'], [3599, '۵۹m'], [36000, '۱۰h'], [6 * 86400, '۶d']];
  for (const [sec, want] of fa) assert.equal(relTime(at(sec), now, 'همین حالا', 'fa-IR'), want, `${sec} s`);
  for (const bad of ['', undefined, 'yesterday', '0001-01-01T00:00:00Z']) assert.equal(relTime(bad, now, 'now', 'en-GB'), '');
  assert.equal(parseTime('0001-01-01T00:00:00Z'), null);
});

test('fullTime and storedAt', () => {
  const when = '2025-03-10T09:05:00';
  assert.equal(fullTime(when, 'en-GB'), '10 Mar, 09:05');
  assert.equal(fullTime('garbage', 'en-GB'), '');
  assert.equal(storedAt(when, Date.parse('2025-03-10T20:00:00'), 'en-GB'), '09:05');
  assert.equal(storedAt(when, Date.parse('2025-03-11T08:00:00'), 'en-GB'), '10 Mar, 09:05');
  assert.match(storedAt(when, Date.parse('2025-03-10T20:00:00'), 'fa-IR'), /^[\u06F0-\u06F9]{2}:[\u06F0-\u06F9]{2}$/);
  assert.equal(storedAt('', Date.now(), 'en-GB'), '');
});

test('readerTime: a machine time in the full form, any other text as it came', () => {
  assert.equal(readerTime('2025-03-10T09:05:00', 'en-GB'), '10 Mar, 09:05');
  assert.equal(readerTime('2025-03-10T09:05:07.779145597', 'en-GB'), '10 Mar, 09:05');
  assert.match(readerTime('2025-03-10T09:05:00', 'fa-IR'), /^[\u06F0-\u06F9]+ .*[\u06F0-\u06F9]{2}:[\u06F0-\u06F9]{2}$/);
  for (const text of ['Tuesday morning', '2025', '10 March 2025', '2025-13-45T99:99:00Z']) assert.equal(readerTime(text, 'en-GB'), text);
  assert.equal(readerTime(undefined, 'en-GB'), '');
});

test('hue and initials of publisher tiles', () => {
  assert.equal(hue('BBC'), (((66 * 31 + 66) * 31 + 67) % 4294967296) % 360);
  assert.equal(hue('Reuters'), hue('Reuters'));
  // The hash wraps at 2^32 on long names instead of losing precision.
  const long = 'A'.repeat(500);
  let h = 0;
  for (let i = 0; i < long.length; i++) h = (h * 31 + 65) % 4294967296;
  assert.equal(hue(long), h % 360);
  assert.equal(initials('  the guardian world '), 'TG');
  assert.equal(initials('Al Jazeera English'), 'AJ');
  assert.equal(initials('ایران اینترنشنال'), 'اا');
  assert.equal(initials(''), 'N');
  assert.equal(initials(undefined), 'N');
});

test('byte sizes, slider readouts, characters and text markers', () => {
  assert.deepEqual([0, 1, 1536, 1048576, 1048577, 5 * 1048576].map(formatBytes),
    ['1 KB', '1 KB', '2 KB', '1024 KB', '1.0 MB', '5.0 MB']);
  assert.deepEqual([['refreshInterval', 90], ['notifyMinInterval', 5], ['perCategory', 60]].map(([k, v]) => sliderText(k, v)),
    ['90s', '5m', '60']);
  assert.equal(charCount('ab😀'), 3);
  assert.equal(cutText('transfer closed with 1453 bytes remaining', 20), 'transfer closed with…');
  assert.equal(cutText('connection reset', 20), 'connection reset');
  assert.equal(cutText('ab😀cd', 3), 'ab😀…');
  assert.equal(fill('%s reachable · %s not checked yet', 16, 40), '16 reachable · 40 not checked yet');
  assert.equal(fill('Saved copy from %s'), 'Saved copy from ');
});
