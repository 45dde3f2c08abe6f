// Side-by-side peers for the feed benchmark: the Node parsers rss-parser and
// @rowanmanning/feed-parser read the same files as bench/feed_bench.cc, held
// in memory. Usage: node bench/feeds_peer.js SECONDS FILE... ; prints one JSON
// line per parser with bytes, items, rounds, wall and CPU seconds.
'use strict';

const fs = require('fs');
const RssParser = require('rss-parser');
const { parseFeed } = require('@rowanmanning/feed-parser');

const seconds = Number(process.argv[2]);
const documents = process.argv.slice(3).map((f) => fs.readFileSync(f, 'utf8'));
const bytes = documents.reduce((n, d) => n + Buffer.byteLength(d), 0);

function cpuSeconds() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}

async function measure(name, parseOne) {
  // One warm-up round, then whole rounds until the time is used.
  for (const d of documents) await parseOne(d);
  let rounds = 0;
  let items = 0;
  const wallStart = process.hrtime.bigint();
  const cpuStart = cpuSeconds();
  do {
    for (const d of documents) items += await parseOne(d);
    rounds++;
  } while (Number(process.hrtime.bigint() - wallStart) / 1e9 < seconds);
  const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
  const cpu = cpuSeconds() - cpuStart;
  console.log(JSON.stringify({ name, bytes: bytes * rounds, items, rounds, wall, cpu }));
}

async function main() {
  const rss = new RssParser();
  await measure('rss-parser (Node)', async (d) => {
    try {
      return (await rss.parseString(d)).items.length;
    } catch {
      return 0;
    }
  });
  await measure('@rowanmanning/feed-parser (Node)', async (d) => {
    try {
      return parseFeed(d).items.length;
    } catch {
      return 0;
    }
  });
}

main();
