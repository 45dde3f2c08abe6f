// Desk-load overhead through the browser host over the simulated world, with
// every feed answering after a random 20-1,200 ms. Peer: the physical limit
// of each desk's first answer, the arrival of its slowest direct feed when all
// arrived within the budget, else the budget itself. A feed's arrival is its
// status's tookMs, which the program counts from the start of the desk's wave
// (a few microseconds after the call reaches it, whenever the feed's own thread
// comes up) to the end of reading the feed; so the limit runs from the call's
// start, and the overhead is the call's way into and out of the browser host
// plus the work between the last arrival and the answer. Target: overhead <= 5 ms.
// Run: node bench/desk_overhead.js (PELORA_BUILD names the build folder).
'use strict';

const { built, startWorld, startProgram } = require('../e2e/harness');

const BUDGET = 1600;
const ROUNDS = Number(process.env.ROUNDS || 3);

async function main() {
  if (!built('news', 'newswire')) { console.log('desk_overhead: build pelora-news and newswire first'); return; }
  const world = await startWorld('latency = 20ms..1200ms\n');
  const app = await startProgram(world);
  const overheads = [];
  try {
    const desks = (await app.call('Bootstrap')).value.categories.map((c) => c.id);
    for (let round = 0; round < ROUNDS; round++) {
      for (const desk of desks) {
        const t0 = performance.now();
        const r = (await app.call('LoadCategory', desk, true)).value;
        const took = performance.now() - t0;
        const gnews = r.total > 0 ? 1 : 0;  // every catalogue desk has its Google News source
        const arrived = r.status.length;
        const limit = arrived === r.total - gnews && arrived > 0 ? Math.max(...r.status.map((s) => s.tookMs)) : BUDGET;
        if (r.total - gnews === 0) continue;  // nothing fetched in the first wave
        overheads.push({ desk, round, took, limit, overhead: took - limit });
      }
    }
  } finally {
    await app.stop();
    await world.stop();
  }
  const sorted = overheads.map((o) => o.overhead).sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const p90 = sorted[Math.floor(sorted.length * 0.9)];
  for (const o of overheads) console.log(`${o.desk.padEnd(10)} round ${o.round}: answer ${o.took.toFixed(1)} ms, limit ${o.limit} ms, overhead ${o.overhead.toFixed(1)} ms`);
  console.log(`desk_overhead: ${sorted.length} loads, overhead median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms (target <= 5 ms)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
