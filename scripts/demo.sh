#!/usr/bin/env bash
# Shows Pelora News working without internet: starts the simulated world
# (newswire, "calm" scenario, or the one named by DEMO_SCENARIO), loads every
# desk through it and prints a summary, then serves the real interface
# against it until Ctrl-C. Everything started here is stopped on exit.
set -euo pipefail

BUILD="${1:-build}"
SCENARIO="${DEMO_SCENARIO:-calm}"
NEWSWIRE="$BUILD/tools/newswire/newswire"
PROBE="$BUILD/tools/pelora-probe"
PROGRAM="$BUILD/src/pelora-news"

work="$(mktemp -d -t pelora-demo-XXXXXX)"
world_pid=""
cleanup() {
  if [[ -n "$world_pid" ]]; then
    kill -TERM "$world_pid" 2>/dev/null || true
    wait "$world_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$NEWSWIRE" --scenario "$SCENARIO" --ca-file "$work/ca.pem" >"$work/world.out" 2>"$work/world.err" &
world_pid=$!
for _ in $(seq 1 200); do
  grep -q '^newswire: proxy=' "$work/world.out" 2>/dev/null && break
  kill -0 "$world_pid" 2>/dev/null || { cat "$work/world.err" >&2; exit 1; }
  sleep 0.1
done
line="$(grep '^newswire: proxy=' "$work/world.out")" || { echo "newswire did not start" >&2; exit 1; }
proxy="$(sed 's/.*proxy=\([^ ]*\).*/\1/' <<<"$line")"
echo "$line"

unset NO_PROXY no_proxy ALL_PROXY all_proxy CURL_CA_BUNDLE
export HTTP_PROXY="$proxy" HTTPS_PROXY="$proxy" http_proxy="$proxy" https_proxy="$proxy"
export SSL_CERT_FILE="$work/ca.pem" LOCALAPPDATA="$work/data"
mkdir -p "$LOCALAPPDATA"

echo "Loading every desk through the simulated world..."
"$PROBE" desks | sed -E 's/^\{"desk":"([^"]*)","stories":([0-9]+),"sources":([0-9]+),"ok":([0-9]+),"offline":([a-z]+),"ms":([0-9]+)\}$/  \1: \2 stories from \4 of \3 sources in \6 ms (offline: \5)/'

if "$PROGRAM" --help 2>/dev/null | grep -q -- '--serve'; then
  echo "Serving Pelora News against the simulated world; Ctrl-C to stop."
  "$PROGRAM" --serve --open || true
else
  echo "No pelora-news with an interface host in $BUILD; the summary above is the demo."
fi
