#!/usr/bin/env bash
# Playing with crossfades, against decoding alone, in the same run:
#  1. CPU time (all threads) to render ten minutes of rotation (five files of
#     130 s, 10 s crossfades) through the crossfade player, mixer decks and the
#     offline output (bench-render), and of `mpg123 -t` decoding the same files;
#     median of several rounds of each.
#  2. Resident memory added by each playing voice (eight at once).
# Writes both rows of docs/PERFORMANCE.md.   Usage: bench/render.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
rounds=${1:-3}
build=${BUILD_DIR:-build/release}

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target bench-render >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_rotation "$work"

"$build/bin/bench-render" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/result.json" --benchmark_out_format=json -- 10 "${files[@]}" >&2

read -r render_ms mpg123_ms audio_s per_voice_kb < <(python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def median(name, field):
    return next(r[field] for r in runs if r["run_name"] == name and r.get("aggregate_name") == "median")
print(round(median("BM_RenderRotation/iterations:1/process_time", "cpu_time")),
      round(median("BM_Mpg123Decode/iterations:1/manual_time", "real_time")),
      round(median("BM_RenderRotation/iterations:1/process_time", "audio_seconds")),
      round(median("BM_ResidentPerVoice/8/iterations:1", "resident_kb_per_voice")))
PY
)
ratio=$(awk -v a="$render_ms" -v b="$mpg123_ms" 'BEGIN {printf "%.2f", a / b}')
echo "${audio_s} s of rotation: render ${render_ms} ms CPU, mpg123 -t ${mpg123_ms} ms CPU, ratio ${ratio}; ${per_voice_kb} kB per playing voice"

perf_row "CPU to play 10 min of rotation with 10 s crossfades" \
  "| CPU to play 10 min of rotation with 10 s crossfades | ${render_ms} ms (${audio_s} s of audio) | mpg123 -t on the same files: ${mpg123_ms} ms | ${ratio} × | ≤ 1.5 × | \`bench/render.sh\` |"
perf_row "Resident memory per playing voice" \
  "| Resident memory per playing voice | ${per_voice_kb} kB | — | ${per_voice_kb} kB | — | \`bench/render.sh\` |"
