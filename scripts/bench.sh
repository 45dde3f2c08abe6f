#!/usr/bin/env bash
# Runs every benchmark of a build: each Google Benchmark program in BUILD/bench,
# then the side-by-side scripts that set ours beside peers in the same run.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for program in $(find "$build/bench" -maxdepth 1 -type f -name '*_bench' -perm -u+x | sort); do
  name=$(basename "$program")
  case "$name" in feed_bench | picture_bench | extract_bench | hostile_bench) continue ;; esac  # run below
  echo "bench: $name"
  "$program"
done
# The peers' libraries (libxml2, pugixml, libvips): a fresh configure finds
# them when the setup has just installed them.
bash "$root/bench/setup_peers.sh"
cmake "$build" >/dev/null
ninja -C "$build" feed_bench picture_bench >/dev/null
echo "bench: feed reading side by side"
python3 "$root/scripts/bench_feeds.py" "$build"
echo "bench: picture shrinking side by side"
"$build/bench/picture_bench"
echo "bench: picture peak memory beside the baseline + 256 MB target"
bash "$root/scripts/bench_picture_memory.sh" "$build"

echo "bench: desktop start side by side"
python3 "$root/scripts/bench_desktop.py" "$build"

echo "bench: desktop window at rest side by side"
python3 "$root/scripts/bench_desktop_idle.py" "$build"

echo "bench: article extraction side by side"
python3 "$root/scripts/bench_reader.py" "$build"

echo "bench: hostile pages beside the 2 s target"
"$build/bench/hostile_bench"

echo "bench: memory over 100 LoadAll rounds through the simulated world"
python3 "$root/scripts/bench_memory.py" "$build"

echo "bench: translation through the simulated world"
python3 "$root/scripts/bench_translate.py" "$build"

echo "bench: first paint of the page"
if [ -d "$root/node_modules/playwright-core" ]; then
  PELORA_BUILD="$build" node "$root/bench/page_paint.js"
  echo "bench: the page at rest in Chromium"
  PELORA_BUILD="$build" node "$root/bench/page_idle.js"
else
  echo "page_paint: npm ci first (playwright-core)"
fi
