#!/usr/bin/env bash
# Start-up benchmark, in one run under one Xvfb display:
#  - lumora-music's start until the login form is on screen (bench-startup),
#    against a bare WebKitGTK window loading a blank page (bench-bare-webview);
#    medians of several alternating rounds, as whole processes;
#  - the bridge's round trip (page -> core -> page), averaged over 200 calls in
#    runs of their own, so the start-up times hold none of it.
# Writes both rows of docs/PERFORMANCE.md.   Usage: bench/startup.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
rounds=${1:-9}

[[ -f ui/dist/index.html ]] || (cd ui && npm run build >/dev/null)
cmake --preset release >/dev/null
cmake --build --preset release --target bench-startup bench-bare-webview >/dev/null
bin=build/release/bin

work=$(mktemp -d)
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1920x1080x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display LUMORA_DATA_DIR=$work/data
sleep 1

now_ms() { date +%s%3N; }
ours=()
bare=()
trips=()
"$bin/bench-bare-webview" && "$bin/bench-startup" >/dev/null  # warm the caches for both
for _ in $(seq "$rounds"); do
  t0=$(now_ms)
  "$bin/bench-bare-webview"
  t1=$(now_ms)
  "$bin/bench-startup" >/dev/null
  t2=$(now_ms)
  bare+=($((t1 - t0)))
  ours+=($((t2 - t1)))
  out=$("$bin/bench-startup" 200)
  trips+=("${out#bridge_round_trip_us=}")
done

ours_ms=$(median "${ours[@]}")
bare_ms=$(median "${bare[@]}")
trip_us=$(median "${trips[@]}")
ratio=$(awk -v a="$ours_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", a / b}')
echo "start to login form: ${ours_ms} ms; bare web view on a blank page: ${bare_ms} ms; ratio ${ratio}"
echo "bridge round trip: ${trip_us} µs (median of ${rounds} runs of 200 calls)"

perf_row "Start to login screen drawn" \
  "| Start to login screen drawn | ${ours_ms} ms | bare WebKitGTK window on a blank page: ${bare_ms} ms | ${ratio} × | ≤ 1.3 × | \`bench/startup.sh\` |"
perf_row "Bridge round trip (desktop)" \
  "| Bridge round trip (desktop) | ${trip_us} µs a call | — | — | — | \`bench/startup.sh\` |"
