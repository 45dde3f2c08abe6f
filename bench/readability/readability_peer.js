// The reader benchmark's peer: Readability.js on jsdom over the same pages as
// bench/extract_bench.cc. Usage: node readability_peer.js ROUNDS FILE... ;
// prints one JSON line: pages, bytes, rounds, wall and CPU seconds, peak RSS.
'use strict';

const fs = require('fs');
const { JSDOM, VirtualConsole } = require('jsdom');
const { Readability } = require('@mozilla/readability');

const rounds = Number(process.argv[2]);
const pages = process.argv.slice(3).map((f) => fs.readFileSync(f, 'utf8'));
const bytes = pages.reduce((n, p) => n + Buffer.byteLength(p), 0);
const quiet = new VirtualConsole();  // page scripts are not run; CSS errors are not shown

function cpuSeconds() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}

function extract(page) {
  const dom = new JSDOM(page, { url: 'https://publisher.example/story', virtualConsole: quiet });
  const article = new Readability(dom.window.document).parse();
  dom.window.close();
  return article ? article.length : 0;
}

let readable = 0;
const wallStart = process.hrtime.bigint();
const cpuStart = cpuSeconds();
for (let r = 0; r < rounds; r++) {
  for (const page of pages) readable += extract(page) > 0 ? 1 : 0;
}
const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
const cpu = cpuSeconds() - cpuStart;
console.log(JSON.stringify({
  name: 'Readability.js on jsdom (Node)', pages: pages.length, bytes, rounds, wall, cpu, readable,
  peakRssKiB: process.resourceUsage().maxRSS,
}));
