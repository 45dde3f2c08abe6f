#!/usr/bin/env bash
# Peak memory of storing pictures whose decodes are large, beside the target
# of the baseline + 256 MB: the pictures are made here (bench/hostile_pictures,
# into a temporary folder removed afterwards), then each scenario of
# bench/picture_peak_memory runs in a process of its own.
#
# Usage: scripts/bench_picture_memory.sh [BUILD]
set -euo pipefail
build=${1:-build}
ninja -C "$build" hostile_pictures picture_peak_memory >/dev/null
folder=$(mktemp -d -t pelora-hostile-pictures.XXXXXX)
trap 'rm -rf "$folder"' EXIT
echo "pictures made for the run:"
"$build/bench/hostile_pictures" "$folder"
echo "peak resident size (\"!\" marks a target missed):"
for picture in cmyk-progressive.jpg rgb-100-scans.jpg interlaced.png rgb-baseline.jpg rgb-progressive-420.jpg; do
  "$build/bench/picture_peak_memory" "$folder" one "$picture"
done
"$build/bench/picture_peak_memory" "$folder" eight
"$build/bench/picture_peak_memory" "$folder" desk
