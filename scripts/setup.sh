#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Pelora News need.
# Idempotent: when every package is present it only checks and returns within a second.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config make clang clang-format
  # network, JSON, errors, text
  libcurl4-openssl-dev libssl-dev zlib1g-dev libcpp-httplib-dev rapidjson-dev
  libexpected-dev libre2-dev libutf8proc-dev libfmt-dev
  # reader and pictures
  libgumbo-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libxml2-dev python3-feedparser
  curl ca-certificates
  # window and browser tests
  xvfb xauth xdotool dbus dunst openbox x11-utils chromium nodejs
  # the Debian package and its checks
  dpkg-dev desktop-file-utils lintian man-db
  # Persian text
  fonts-farsiweb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
