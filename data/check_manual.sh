#!/usr/bin/env bash
# Checks the manual page: it renders without a warning, and its OPTIONS name
# every option that `pelora-news --help` prints, and no other.
# Usage: check_manual.sh PROGRAM MANUAL
set -euo pipefail
program=$1
manual=$2

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "check_manual: man warns about $manual:" >&2
  echo "$warnings" >&2
  exit 1
fi

# Options of --help: the leading "--name" of each indented line.
help_options=$("$program" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort -u)
# Options of the manual's OPTIONS section: the first option of each .TP item.
manual_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manual" |
  sed -n '/^\.TP/{n;s/^\.B[IR]* *\\-\\-\([a-z-]*\).*/--\1/p}' | sort -u)
if [ "$help_options" != "$manual_options" ]; then
  echo "check_manual: --help and the manual's OPTIONS differ:" >&2
  diff <(echo "$help_options") <(echo "$manual_options") >&2 || true
  exit 1
fi
