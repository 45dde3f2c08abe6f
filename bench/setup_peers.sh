#!/usr/bin/env bash
# Installs the Debian packages of the benchmarks' peers (the programs ours is
# set beside), which the product and its tests never need: ImageMagick and
# libvips for the picture benchmark, libxml2 and pugixml for the feed
# benchmark. Idempotent: returns at once when present.
set -euo pipefail

packages=(imagemagick libvips-dev libvips-tools libxml2-dev libpugixml-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bench setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
  || { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
