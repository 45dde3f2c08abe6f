#!/usr/bin/env bash
# Checks the Debian package of a build folder: lintian reports no error (its
# warnings and notes are printed), the launcher entry inside it validates, its
# manual page renders without a warning, it holds nothing outside /usr and no
# maintainer script, and the program it holds finds the window's shared
# object in the package's own folder.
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
scripts=$(dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\* +(preinst|postinst|prerm|postrm)' || true)
if [ -n "$scripts" ]; then
  echo "check_deb: the package has maintainer scripts: $scripts" >&2
  exit 1
fi
"$unpacked/usr/bin/pelora-news" --version >/dev/null

# The window's shared object is in the package, and the unpacked program
# loads it from there: asked for a window on a display that does not exist,
# it loads the window (the dynamic loader records from where) and then fails
# to open it. In a network namespace of its own where one can be had, so the
# per-user instance lock of a Pelora News running here is out of reach.
window=$(cd "$unpacked" && find usr/lib -name pelora-window.so)
if [ -z "$window" ]; then
  echo "check_deb: the package has no pelora-window.so" >&2
  exit 1
fi
isolate=()
if unshare -rn true 2>/dev/null; then isolate=(unshare -rn); fi
probe="$unpacked/probe"
mkdir -p "$probe"
status=0
output=$(env -u WAYLAND_DISPLAY DISPLAY=:65001 LOCALAPPDATA="$probe" XDG_RUNTIME_DIR="$probe" \
  LD_DEBUG=files LD_DEBUG_OUTPUT="$probe/loader" "${isolate[@]}" "$unpacked/usr/bin/pelora-news" 2>&1) || status=$?
if ! grep -qF "file=$unpacked/$window " "$probe"/loader.*; then
  echo "check_deb: the program did not load $window from the package: $output" >&2
  exit 1
fi
if [ "$status" -gt 1 ] || grep -q "cannot load the window" <<<"$output"; then
  echo "check_deb: the window's shared object does not load: $output" >&2
  exit 1
fi
echo "check_deb: the program loads /$window"
echo "check_deb: the package is sound"
