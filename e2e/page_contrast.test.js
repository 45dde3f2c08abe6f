// Text contrast in every theme and accent: each visible text of the page is
// measured against what lies behind it (its ancestors' fills over the page's
// own background, every colour stop of a gradient taken as a possible
// backdrop, so a text must be readable over the whole fill) and must reach
// WCAG AA: 4.5:1, or 3:1 for large text. The desks cover the four accents
// (primary, danger, warning, success); the settings dialog its own fills.
// Then axe-core over all nine themes in both languages. Picture stand-ins
// (publisher tiles and source initials) are left out: they are incidental.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSession, seriousViolations, settled, until, haveBinaries } = require('./browser.js');

const skip = haveBinaries ? false : 'pelora-news or newswire is not built (set PELORA_BUILD)';

const THEMES = ['pelora', 'dark', 'light', 'purple', 'pink', 'black', 'claude', 'ocean', 'forest'];
const DESKS = { home: 'primary', war: 'danger', ukraine: 'warning', science: 'success' };
// Colours only: motion and backdrop blurs off, so that every frame is cheap
// (the checks read final colours, which neither changes).
const STILL = '*, *::before, *::after { transition: none !important; animation: none !important; backdrop-filter: none !important; }';

// Runs in the page: every text below `rootSel` that misses AA, with its ratio.
function lowContrast(rootSel) {
  const colour = /rgba?\([^)]*\)|color\(srgb[^)]*\)/g;
  const parse = (text) => {
    if (text.startsWith('color(')) {
      const [rgb, a] = text.slice(11, -1).split('/');
      const [r, g, b] = rgb.trim().split(/\s+/).map((x) => Number(x) * 255);
      return [r, g, b, a === undefined ? 1 : Number(a)];
    }
    const p = text.slice(text.indexOf('(') + 1, -1).split(',').map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, base) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + base[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((m, n) => n - m);
    return (x + 0.05) / (y + 0.05);
  };
  // One walk from the root: each element's possible backdrops are its
  // parent's with its own fill laid over (a gradient offers each stop), and
  // its opacity multiplies its parent's.
  const out = [];
  const root = document.querySelector(rootSel);
  if (!root) return out;
  const chain = [];
  for (let e = root.parentElement; e; e = e.parentElement) chain.unshift(e);
  const layer = (bases, el) => {
    const cs = getComputedStyle(el);
    const bg = parse(cs.backgroundColor);
    let next = bg[3] > 0 ? bases.map((b) => over(bg, b)) : bases;
    if (cs.backgroundImage !== 'none') {
      const layers = cs.backgroundImage.split(/,(?![^(]*\))(?=\s*(?:linear|radial|conic|url|repeating))/);
      for (const l of layers.reverse()) {
        const stops = (l.match(colour) || []).map(parse);
        if (!stops.length) continue;
        const wider = [];
        for (const b of next) for (const st of stops) wider.push(over(st, b));
        next = wider.slice(0, 64);
      }
    }
    return { bases: next, opacity: Number(cs.opacity) };
  };
  let start = { bases: [[0, 0, 0, 1]], opacity: 1 };
  for (const e of chain) {
    const l = layer(start.bases, e);
    start = { bases: l.bases, opacity: start.opacity * l.opacity };
  }
  const walk = (el, from) => {
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || el.hidden) return;
    if (el.matches('.tile, .src-ini, .sprite, .ph, svg')) return;
    const l = layer(from.bases, el);
    const here = { bases: l.bases, opacity: from.opacity * l.opacity };
    if (here.opacity === 0 || cs.visibility === 'hidden') return;
    const own = Array.from(el.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent).join('');
    const r = el.getBoundingClientRect();
    if (/[\p{L}\p{N}]/u.test(own) && r.width >= 1 && r.height >= 1) {
      const size = parseFloat(cs.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      const fg = parse(cs.color);
      fg[3] *= here.opacity;
      let worst = Infinity;
      for (const b of here.bases) worst = Math.min(worst, ratio(over(fg, b), b));
      if (worst < need) {
        out.push(`${el.tagName.toLowerCase()}.${String(el.className).split(' ').join('.')} "${own.trim().slice(0, 24)}" ${worst.toFixed(2)} < ${need}`);
      }
    }
    for (const child of el.children) walk(child, here);
  };
  walk(root, start);
  return [...new Set(out)];
}

async function pickTheme(page, key) {
  await page.click('#btnSettings');
  await page.click('[data-tab="look"]');
  await page.click('#themeBtn');
  await page.click(`#themeMenu [data-theme-key="${key}"]`);
  await page.click('#btnCloseSettings');
}

test('every text reaches WCAG AA in every theme and accent', { skip, timeout: 900000 }, async (t) => {
  const s = await startSession(t, 'latency = 5ms..40ms\nstories-every = off\n');
  const { page } = s;
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');
  await page.addStyleTag({ content: STILL });
  // A saved story shows the accent's saved tag and an active save button.
  await page.locator('#view .grid .card .save-btn').first().click();

  const problems = [];
  for (const theme of THEMES) {
    await pickTheme(page, theme);
    for (const [desk, accent] of Object.entries(DESKS)) {
      await page.click(`[data-go="${desk}"]`);
      await until(page, () => document.querySelectorAll('#view [data-open]').length > 0);
      await settled(page);
      for (const p of await page.evaluate(lowContrast, 'body')) problems.push(`${theme}/${accent}: ${p}`);
    }
    await page.click('#btnSettings');
    for (const tab of ['look', 'feed', 'notify', 'about']) {
      await page.click(`[data-tab="${tab}"]`);
      await settled(page);
      for (const p of await page.evaluate(lowContrast, '.settings-panel')) problems.push(`${theme}/dialog ${tab}: ${p}`);
    }
    await page.click('#btnCloseSettings');
  }
  assert.deepEqual(problems, []);
});

test('axe-core finds no serious violation in any theme, in either language', { skip, timeout: 900000 }, async (t) => {
  const s = await startSession(t, 'latency = 5ms..40ms\nstories-every = off\n');
  const { page } = s;
  await page.waitForSelector('#view .hero');
  await page.waitForSelector('#view .src-tile');
  await page.addStyleTag({ content: STILL });
  const found = [];
  for (const lang of ['en', 'fa']) {
    await page.click(`#langSwitch [data-lang="${lang}"]`);
    for (const theme of THEMES) {
      await pickTheme(page, theme);
      await settled(page);
      // Only colours change with the theme: every rule runs on the first
      // theme of each language, the contrast rule on every theme.
      const rules = theme === THEMES[0] ? undefined : ['color-contrast'];
      for (const v of await seriousViolations(page, { rules })) found.push(`${lang}/${theme}: ${v.id} ${v.nodes.join(', ')}`);
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(s.errors, []);
});
