#!/usr/bin/env python3
"""Feed reading side by side, in one run, on the same files held in memory:
our parseFeed (parse + finish), a bare libxml2 recover-mode parse and a bare
pugixml parse (from bench/feed_bench; a peer not installed is left out),
Python feedparser, and the Node parsers rss-parser and
@rowanmanning/feed-parser (bench/feeds_peer.js). Prints MB/s, items/s and our
ratio to each peer, by CPU time (the machines are shared; wall time is shown
too), then the peak memory of reading the largest file.

Target: parse + finishing at 600 MB/s or more (by CPU time).

Usage: scripts/bench_feeds.py BUILD-DIR [SECONDS]
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FEEDS = ROOT.parent / "shared" / "data" / "feeds"
# The folders bench/feed_bench.cc reads too (keep the two in step).
FOLDERS = ["node-rss-parser/test/input", "feed-rs/feed-rs/fixture", "java-rome", "arxiv-api"]
EXTENSIONS = {".xml", ".rss", ".atom"}
PODCAST = FEEDS / "node-rss-parser/test/input/giantbomb-podcast.rss"
DEBIAN_PYTHON = "/usr/bin/python3"  # Debian's python3-feedparser lives there
TARGET_MBPS = 600.0


def corpus_files():
    files = []
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(FEEDS / folder):
            files += [Path(dirpath) / n for n in names if Path(n).suffix in EXTENSIONS]
    return sorted(str(f) for f in files)


def ours(build, seconds):
    out = subprocess.run(
        [str(Path(build) / "bench" / "feed_bench"), "--benchmark_format=json",
         f"--benchmark_min_time={seconds}", "--benchmark_filter=Corpus"],
        check=True, capture_output=True, text=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        cpu = b["cpu_time"] / 1e3  # milliseconds per iteration -> seconds
        wall = b["real_time"] / 1e3
        mb = b["bytes_per_second"] * cpu / 1e6
        name = {"BM_ParseFeedCorpus": "Pelora parseFeed + finishing",
                "BM_XmlTokensCorpus": "Pelora XML tokens only",
                "BM_Libxml2RecoverCorpus": "libxml2 recover parse (bare)",
                "BM_PugixmlCorpus": "pugixml parse (bare)"}.get(b["name"], b["name"])
        items = b.get("items/s")
        rows.append({"name": name, "mb": mb, "cpu": cpu, "wall": wall,
                     "items": items * cpu if items else None})
    return rows


# Runs inside Debian's python with feedparser: whole rounds over the files.
FEEDPARSER_PEER = r"""
import json, sys, time, feedparser
seconds = float(sys.argv[1]); docs = [open(f, 'rb').read() for f in sys.argv[2:]]
for d in docs: feedparser.parse(d)
rounds = items = 0; w0 = time.perf_counter(); c0 = time.process_time()
while True:
    for d in docs: items += len(feedparser.parse(d).entries)
    rounds += 1
    if time.perf_counter() - w0 >= seconds: break
print(json.dumps({"name": "feedparser (Python)", "bytes": sum(map(len, docs)) * rounds, "items": items,
                  "rounds": rounds, "wall": time.perf_counter() - w0, "cpu": time.process_time() - c0}))
"""


def first_error(stderr):
    """The line of a peer's error output that names the error."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    return next((line for line in lines if "Error" in line), lines[-1] if lines else "")


def peer_rows(files, seconds):
    rows = []
    peers = [("feedparser", [DEBIAN_PYTHON, "-c", FEEDPARSER_PEER, str(seconds), *files]),
             ("node parsers", ["node", str(ROOT / "bench" / "feeds_peer.js"), str(seconds), *files])]
    for label, command in peers:
        try:
            out = subprocess.run(command, check=True, capture_output=True, text=True, cwd=ROOT).stdout
        except (OSError, subprocess.CalledProcessError) as e:
            why = e.strerror if isinstance(e, OSError) else f"exit status {e.returncode}: {first_error(e.stderr)}"
            print(f"bench_feeds: {label} not run ({why}); `npm ci` restores the Node parsers")
            continue
        for line in out.splitlines():
            r = json.loads(line)
            rounds = r["rounds"]
            rows.append({"name": r["name"], "mb": r["bytes"] / rounds / 1e6, "cpu": r["cpu"] / rounds,
                         "wall": r["wall"] / rounds, "items": r["items"] / rounds})
    return rows


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    if not FEEDS.is_dir():
        print(f"bench_feeds: shared feed corpus not present ({FEEDS}); skipped")
        return
    files = corpus_files()
    total = sum(os.path.getsize(f) for f in files)
    print(f"feed corpus: {len(files)} files, {total / 1e6:.2f} MB, held in memory; rates by CPU time (wall in brackets)")
    rows = ours(build, seconds) + peer_rows(files, seconds)
    mine = rows[0]
    print(f"{'reader':34} {'MB/s':>9} {'items/s':>10} {'ours x':>8}")
    for r in rows:
        mbps = r["mb"] / r["cpu"]
        wall = r["mb"] / r["wall"]
        items = f"{r['items'] / r['cpu']:10.0f}" if r["items"] is not None else f"{'-':>10}"
        ratio = (mine["mb"] / mine["cpu"]) / mbps
        print(f"{r['name']:34} {mbps:9.1f} {items} {ratio:8.2f}   [wall {wall:.1f} MB/s]")
    ours_mbps = mine["mb"] / mine["cpu"]
    for r in rows[1:]:
        if "(bare)" in r["name"]:
            print(f"ratio: ours / {r['name']} = {ours_mbps / (r['mb'] / r['cpu']):.2f}")
    verdict = "met" if ours_mbps >= TARGET_MBPS else "NOT met"
    print(f"target: parse + finishing >= {TARGET_MBPS:.0f} MB/s: {verdict} ({ours_mbps:.1f} MB/s)")

    peak = subprocess.run([str(Path(build) / "bench" / "feed_peak_memory"), str(PODCAST)],
                          check=True, capture_output=True, text=True).stdout
    p = json.loads(peak)
    print(f"peak memory reading {PODCAST.name} ({p['file_bytes'] / 1e6:.2f} MB, {p['items']} items): "
          f"{p['peak_heap_bytes'] / 1e6:.2f} MB heap at the peak (of which {p['output_bytes'] / 1e6:.2f} MB "
          f"the finished articles), process peak RSS {p['peak_rss_kib_after'] / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
