#!/usr/bin/env bash
# Rotation building benchmark: one playlist's part of 1,000, 10,000 and 100,000
# tracks with 100 events and a four-step spot pattern (built and released), against
# copying the same tracks in the same run; medians of several repetitions.
# Writes two rows of docs/PERFORMANCE.md.
# Usage: bench/rotation.sh [REPETITIONS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
reps=${1:-5}
build=${BUILD_DIR:-build/release}

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench-rotation >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bin/bench-rotation" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json"

# One line per size: items, build ms, copy ms (medians of real time).
figures=$(python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
for n in (1000, 10000, 100000):
    print(n, "%.2f" % median[f"buildPart/{n}"], "%.2f" % median[f"copyTracks/{n}"])
PY
)
echo "$figures"
read -r _ build1k copy1k <<<"$(sed -n 1p <<<"$figures")"
read -r _ build10k copy10k <<<"$(sed -n 2p <<<"$figures")"
read -r _ build100k copy100k <<<"$(sed -n 3p <<<"$figures")"
ratio=$(awk -v a="$build10k" -v b="$copy10k" 'BEGIN {printf "%.1f", a / b}')
per_item() { awk -v ms="$1" -v n="$2" 'BEGIN {printf "%.0f", ms * 1e6 / n}'; }

perf_row "Rotation of 10,000 items, 100 events, four-step pattern" \
  "| Rotation of 10,000 items, 100 events, four-step pattern | ${build10k} ms | copying the 10,000 tracks: ${copy10k} ms | ${build10k} ms (${ratio} × the copy) | < 5 ms | \`bench/rotation.sh\` |"
perf_row "Rotation growth, 1,000 / 10,000 / 100,000 items" \
  "| Rotation growth, 1,000 / 10,000 / 100,000 items | ${build1k} / ${build10k} / ${build100k} ms | copying: ${copy1k} / ${copy10k} / ${copy100k} ms | per item: $(per_item "$build1k" 1000) / $(per_item "$build10k" 10000) / $(per_item "$build100k" 100000) ns | linear in the items | \`bench/rotation.sh\` |"
