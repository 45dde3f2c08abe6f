#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for a few seconds each, seeded
# with its corpus folder (testdata/fuzz/NAME) when there is one, and for some
# with a folder of the shared third-party data, read in place when present.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for harness in $(find "$build" -maxdepth 3 -type f -name '*_fuzz' -perm -u+x | sort); do
  found=1
  name=$(basename "$harness")
  corpus=$(mktemp -d)
  seeds="$root/testdata/fuzz/${name%_fuzz}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  # The extractor also starts from the golden pages of its tests.
  [ "${name%_fuzz}" = extract ] && args+=("$root/testdata/articles")
  # Harnesses that also start from the real files of the shared data, when present.
  case "${name%_fuzz}" in
    shrink) shared=("$root/../shared/data/images") ;;
    extract) shared=(-max_len=262144 "$root/../shared/data/articles") ;;
    *) shared=() ;;
  esac
  if [ ${#shared[@]} -gt 0 ] && [ -d "${shared[-1]}" ]; then args+=("${shared[@]}"); fi
  echo "fuzz: $name for ${seconds}s"
  "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
[ "$found" = 1 ] || echo "fuzz: no harnesses built"
