#!/usr/bin/env bash
# Login to the first audible sample, against curl in the same run, with the demo
# service and its built-in catalogue on loopback (audio made before it serves):
#  - bench-first-sound: the real login, then the player engine fetching and
#    downloading everything and starting the rotation on mixer decks, the mix
#    pulled in real-time 10 ms blocks until one sample is not zero; with a fresh
#    data directory (cold cache), then again with the same one (warm cache);
#  - `curl --parallel --parallel-max 50` fetching the same files, the addresses
#    noted from the engine's own downloads in an unmeasured first run.
# Medians of several rounds. Writes both rows of docs/PERFORMANCE.md.
# Usage: bench/first_sound.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
rounds=${1:-7}
build=${BUILD_DIR:-build/release}

build_release bench-first-sound lumora-demo-service
start_work demo
# The default data folder keeps the demo's audio from one run to the next.
start_demo "$build" "$work"

first_sound() { LUMORA_DATA_DIR=$1 "$build/bin/bench-first-sound" "$api" "$email" "${@:2}" <<<"$password"; }
field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" <<<"$2"; }

# Unmeasured: warms the service and notes the engine's download addresses.
out=$(first_sound "$work/first" "$work/urls")
files=$(field files "$out")
[[ $(find "$work/first" -name '*.mp3' | wc -l) == "$files" ]] || { echo "the engine's files are missing" >&2; exit 1; }
curl_args=()
i=0
while read -r url; do curl_args+=(-o "$((i++)).mp3" "$url"); done <"$work/urls"

now_ms() { date +%s%3N; }
cold=()
warm=()
theirs=()
for round in $(seq "$rounds"); do
  out=$(first_sound "$work/data$round")
  cold+=("$(field first_sound_ms "$out")")
  out=$(first_sound "$work/data$round")
  warm+=("$(field first_sound_ms "$out")")
  mkdir "$work/curl$round"
  t0=$(now_ms)
  (cd "$work/curl$round" && curl -sf --parallel --parallel-max 50 "${curl_args[@]}" 2>/dev/null)
  t1=$(now_ms)
  theirs+=($((t1 - t0)))
done

cold_ms=$(median "${cold[@]}")
warm_ms=$(median "${warm[@]}")
curl_ms=$(median "${theirs[@]}")
budget_ms=$(awk -v c="$curl_ms" 'BEGIN {printf "%.0f", 1.2 * c + 1000}')
# The ratio to curl, and where the time stands against the budget.
result() {
  awk -v a="$1" -v b="$curl_ms" -v limit="$budget_ms" \
    'BEGIN {printf "%.2f × curl, %s the budget of %d ms", a / b, a <= limit ? "within" : "over", limit}'
}
echo "login to first audible sample: cold ${cold_ms} ms, warm ${warm_ms} ms; curl --parallel, ${files} files: ${curl_ms} ms; budget ${budget_ms} ms"
echo "rounds: cold ${cold[*]} / warm ${warm[*]} / curl ${theirs[*]}"

perf_row "Login to first audible sample, cold cache" \
  "| Login to first audible sample, cold cache | ${cold_ms} ms | curl --parallel --parallel-max 50, the same ${files} files: ${curl_ms} ms | $(result "$cold_ms") | ≤ 1.2 × curl + 1 s | \`bench/first_sound.sh\` |"
perf_row "Login to first audible sample, warm cache" \
  "| Login to first audible sample, warm cache | ${warm_ms} ms | curl --parallel --parallel-max 50, the same ${files} files: ${curl_ms} ms | $(result "$warm_ms") | ≤ 1.2 × curl + 1 s | \`bench/first_sound.sh\` |"
