#!/usr/bin/env bash
# A simulated week: `lumora-tool play` of 10,080 minutes from a Monday through
# the night the clocks go forward (TZ with Central European rules), against the
# demo service's built-in catalogue with its files at 8 kHz mono, mixed at 8 kHz, no
# WAV. Its resident memory at the end against the same run's after the first
# hour (budget +2 MB), and the wall time of the run. Writes one row of
# docs/PERFORMANCE.md.   Usage: bench/week.sh   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
build=${BUILD_DIR:-build/release}
minutes=10080
email=semana@lumora.example
password=semana-pass

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target lumora-tool lumora-demo-service >/dev/null
tool=$(realpath "$build/bin/lumora-tool")

work=$(mktemp -d)
demo=
cleanup() {
  [[ -n $demo ]] && kill "$demo" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/lumora-demo-service" --email "$email" --password "$password" --dump-catalogue |
  python3 -c 'import json, sys
catalogue = json.load(sys.stdin)
for entry in catalogue["metadata"]:
    entry["rate"] = 8000
    entry["channels"] = 1
json.dump(catalogue, sys.stdout)' >"$work/catalogue.json"
# As start_demo, but the credentials come from the catalogue.
"$build/bin/lumora-demo-service" --port 0 --catalogue "$work/catalogue.json" --data "$work/demo" >"$work/demo.out" &
demo=$!
for _ in $(seq 3000); do grep -q '^api_url=' "$work/demo.out" && break; sleep 0.1; done
api=$(sed -n 's/^api_url=//p' "$work/demo.out")
[[ -n $api ]] || { echo "the demo service did not start" >&2; exit 1; }

start=$(date +%s.%N)
echo "$password" | TZ='CET-1CEST,M3.5.0,M10.5.0/3' LUMORA_DATA_DIR="$work/data" "$tool" play --api-url "$api" \
  --email "$email" --from 2026-03-23T00:00 --minutes "$minutes" --rate 8000 --silences 2 \
  --memory-at 60 --memory-at "$minutes" >"$work/play.out"
end=$(date +%s.%N)

read -r first last silences wall < <(python3 - "$work/play.out" "$start" "$end" <<'PY'
import sys
memory = [int(line.split()[2]) for line in open(sys.argv[1]) if line.startswith("memory ")]
silences = sum(1 for line in open(sys.argv[1]) if line.startswith("silence "))
print(memory[0], memory[1], silences, float(sys.argv[3]) - float(sys.argv[2]))
PY
)
row=$(python3 - "$first" "$last" "$silences" "$wall" <<'PY'
import sys
first, last, silences, wall = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
growth = (last - first) / 1024
verdict = "within the budget" if growth <= 2 else "over the budget"
print(f"| Resident memory over a simulated week | {last / 1024:.1f} MB at the end; the week rendered in "
      f"{wall / 60:.1f} min, {silences} silences of 2 s or more | the same run after the first hour: "
      f"{first / 1024:.1f} MB | {growth:+.2f} MB, {verdict} | +2 MB | `bench/week.sh` |")
PY
)
echo "$row"
perf_row "Resident memory over a simulated week" "$row"
