#!/usr/bin/env bash
# Bridge traffic while playing: the real view bridge and engine against the
# demo service (built-in catalogue), 60 s of virtual play on the offline output,
# counting the bytes pushed to one view; against, in the same run, what a
# bridge would send that pushed every topic's whole state at each change.
# Writes one row of docs/PERFORMANCE.md.
# Usage: bench/bridge_traffic.sh [SECONDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
seconds=${1:-60}
build=${BUILD_DIR:-build/release}

build_release bench-bridge-traffic lumora-demo-service
start_work demo
start_demo "$build" "$work"

out=$(LUMORA_DATA_DIR="$work/data" "$build/bin/bench-bridge-traffic" "$api" "$email" "$password" "$seconds")
echo "$out"
read -r _ pushed _ naive _ secs _ pushes <<<"$out"
rate=$(awk -v b="$pushed" -v s="$secs" 'BEGIN {printf "%.0f", b / s}')
naive_rate=$(awk -v b="$naive" -v s="$secs" 'BEGIN {printf "%.0f", b / s}')
share=$(awk -v a="$pushed" -v b="$naive" 'BEGIN {printf "%.2f", a / b}')

perf_row "Bridge traffic while playing" \
  "| Bridge traffic while playing | ${rate} B/s (${pushes} pushes in ${secs} s of play) | every topic whole at each change: ${naive_rate} B/s | ${share} × the reference | < 1 KB/s | \`bench/bridge_traffic.sh\` |"
