#!/usr/bin/env python3
"""Article extraction side by side, in one run, on the same real pages held in
memory: our extraction (bench/extract_bench, parse and every rule) and a bare
gumbo parse of each page (the floor), alternating page by page in one
process, and Readability.js on jsdom
(bench/readability, installed with `npm ci` on first use). Prints ms/page,
MB/s by CPU time (wall in brackets), peak RSS of each process, and the ratios.

Targets: at least 25 times faster than Readability.js; at most 1.5 times the
bare gumbo parse.

Usage: scripts/bench_reader.py BUILD-DIR [SECONDS] [READABILITY-ROUNDS]
"""
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# PELORA_SHARED_DATA names the shared data folder of a checkout kept elsewhere.
ARTICLES = Path(os.environ.get("PELORA_SHARED_DATA", ROOT.parent / "shared" / "data")) / "articles"
PEER = ROOT / "bench" / "readability"


def pages():
    files = []
    for dirpath, _, names in os.walk(ARTICLES):
        for n in names:
            if n.endswith((".html", ".htm")) and not n.startswith("expected"):
                files.append(str(Path(dirpath) / n))
    return sorted(files)


def run_all(command, **kwargs):
    out = subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout
    return [json.loads(line) for line in out.strip().splitlines()]


def run(command, **kwargs):
    return run_all(command, **kwargs)[-1]


def peer(files, rounds):
    if not (PEER / "node_modules" / ".package-lock.json").exists() or \
            (PEER / "package-lock.json").stat().st_mtime > (PEER / "node_modules" / ".package-lock.json").stat().st_mtime:
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=PEER, check=True, capture_output=True)
    return run(["node", "--max-old-space-size=4096", str(PEER / "readability_peer.js"), str(rounds), *files])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = Path(sys.argv[1])
    seconds = sys.argv[2] if len(sys.argv) > 2 else "5"
    peer_rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    if not ARTICLES.is_dir():
        print(f"bench_reader: shared pages not present ({ARTICLES}); skipped")
        return
    files = pages()
    program = str(build / "bench" / "extract_bench")
    # Times from one process where the two alternate page by page; the peak
    # RSS of each from a process of its own doing one round.
    rows = run_all([program, "both", seconds, *files])
    for row, mode in zip(rows, ["extract", "gumbo"]):
        row["peakRssKiB"] = run([program, mode, "0", *files])["peakRssKiB"]
    try:
        rows.append(peer(files, peer_rounds))
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"bench_reader: Readability.js not run ({e})")
    total = rows[0]["bytes"]
    print(f"reader corpus: {len(files)} pages, {total / 1e6:.2f} MB, held in memory; "
          "rates by CPU time (wall in brackets)")
    print(f"{'extractor':34} {'ms/page':>9} {'MB/s':>8} {'peak RSS':>10} {'readable':>9} {'ours x':>8}")
    ours = rows[0]["cpu"] / rows[0]["rounds"]
    for r in rows:
        per_round = r["cpu"] / r["rounds"]
        ms = per_round / r["pages"] * 1000
        wall_ms = r["wall"] / r["rounds"] / r["pages"] * 1000
        mbps = r["bytes"] / per_round / 1e6
        print(f"{r['name']:34} {ms:9.2f} {mbps:8.2f} {r['peakRssKiB'] / 1024:8.1f} MiB {r['readable']:9d} "
              f"{per_round / ours:8.2f}   [wall {wall_ms:.2f} ms/page]")
    print("target: Readability.js / ours >= 25; ours / gumbo parse <= 1.5 "
          f"(now {ours / (rows[1]['cpu'] / rows[1]['rounds']):.2f})")


if __name__ == "__main__":
    main()
