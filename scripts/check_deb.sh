#!/usr/bin/env bash
# Checks the Debian package of a build folder: lintian reports no error (its
# warnings and notes are printed), the launcher entry inside it validates, its
# manual page renders without a warning, and it holds nothing outside /usr.
# Usage: check_deb.sh BUILD
set -euo pipefail
build=${1:-build}
deb=$(ls "$build"/pelora-news_*.deb | tail -n 1)
echo "check_deb: $deb"

# lintian refuses to run as root without saying so; the package is only read.
status=0
report=$(lintian --fail-on error --display-info --pedantic "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
if [ "$status" -ne 0 ]; then
  echo "check_deb: lintian reports errors" >&2
  exit 1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' || true)
if [ -n "$outside" ]; then
  echo "check_deb: files outside /usr: $outside" >&2
  exit 1
fi
desktop-file-validate "$unpacked/usr/share/applications/pelora-news.desktop"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$unpacked/usr/share/man/man1/pelora-news.1.gz" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "check_deb: the manual page warns: $warnings" >&2
  exit 1
fi
"$unpacked/usr/bin/pelora-news" --version >/dev/null
echo "check_deb: the package is sound"
