#!/usr/bin/env bash
# The silence watchdog's cost: CPU time (all threads) to render ten minutes of
# rotation (five files of 130 s, 10 s crossfades) through the player engine,
# mixer decks and the offline output, with the watchdog and without it, both in
# every round of the same run (the order alternating); medians of the rounds.
# Writes its row of docs/PERFORMANCE.md.
# Usage: bench/watchdog.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
rounds=${1:-21}
build=${BUILD_DIR:-build/release}

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench-watchdog >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_rotation "$work"

"$build/bin/bench-watchdog" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/result.json" --benchmark_out_format=json -- 10 "${files[@]}" >&2

read -r with_ms without_ms ratio < <(python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = next(r for r in runs if r["run_name"].startswith("BM_WatchdogCost") and r.get("aggregate_name") == "median")
print(round(median["with_ms"]), round(median["without_ms"]), "%.3f" % median["ratio"])
PY
)
echo "10 min of rotation: with the watchdog ${with_ms} ms CPU, without ${without_ms} ms CPU, ratio ${ratio} (median of ${rounds} rounds)"

perf_row "CPU to render 10 min of rotation with the silence watchdog" \
  "| CPU to render 10 min of rotation with the silence watchdog | ${with_ms} ms | without the watchdog, same run: ${without_ms} ms | ${ratio} × (median of ${rounds} alternating rounds) | ≤ 1.02 × | \`bench/watchdog.sh\` |"
