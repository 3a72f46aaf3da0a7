#!/usr/bin/env bash
# CPU of the web view while the player screen shows music playing, against a
# bare WebKitGTK page whose one text changes four times a second, in the same
# run under one Xvfb display, alternating rounds:
#  - lumora-music's window, logged in to the demo service (built-in catalogue)
#    through WebKitWebDriver and the --automation switch, the sound going to
#    SDL's dummy driver, which keeps real time; measured once the music plays;
#  - bench-bare-webview --ticking, the same window size, drawn in software as
#    the player's view is.
# Measured: user + system CPU time, over SECONDS, of the web view's processes
# (every process below the program: WebKitWebProcess, WebKitNetworkProcess,
# ...) and of the program's main thread, which runs the toolkit and hands the
# view its pushes. The core's own threads (logic, decoding, mixing) are left
# out, since the reference has none; the whole program is printed beside.
# Medians of ROUNDS rounds. Writes one row of docs/PERFORMANCE.md.
# Usage: bench/player_cpu.sh [SECONDS] [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
source bench/desktop_driver.sh
seconds=${1:-60}
rounds=${2:-3}
warmup=5
build=${BUILD_DIR:-build/release}

build_release lumora-music lumora-demo-service bench-bare-webview
start_work bare driver demo xvfb
start_xvfb "$work"
start_demo "$build" "$work"
start_driver SDL_AUDIODRIVER=dummy LUMORA_DATA_DIR="$work/data"

# CPU ticks of one thread, or of a whole process with every thread.
ticks() {
  local stat fields
  stat=$(cat "$1" 2>/dev/null) || { echo 0; return; }
  read -ra fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}
# sample PID: lines "KEY TICKS" for the main thread, the whole process, and each process below it.
sample() {
  local pid
  echo "main $(ticks "/proc/$1/task/$1/stat")"
  echo "all $(ticks "/proc/$1/stat")"
  for pid in $(descendants "$1"); do echo "$pid $(ticks "/proc/$pid/stat")"; done
}
# measure PID: sleeps SECONDS; prints the view's ticks and the whole program's ticks in that time.
measure() {
  local before after
  before=$(sample "$1")
  sleep "$seconds"
  after=$(sample "$1")
  awk 'NR == FNR { start[$1] = $2; next }
    { d = $2 - start[$1] }
    $1 == "main" { view += d; next }
    $1 == "all" { whole += d; next }
    { view += d; whole += d }
    END { print view, whole }' <(echo "$before") <(echo "$after")
}

tick_ms=$((1000 / $(getconf CLK_TCK)))
ours=()
ours_whole=()
bare_view=()
for round in $(seq "$rounds"); do
  open_program
  log_in "$email" "$password"
  sleep "$warmup"
  read -r view whole < <(measure "$program")
  [[ $(run "$playing") == true ]] || { echo "the music stopped while measured" >&2; exit 1; }
  close_program
  ours+=($((view * tick_ms)))
  ours_whole+=($((whole * tick_ms)))

  "$build/bin/bench-bare-webview" --ticking &
  bare=$!
  sleep "$warmup"
  read -r view _ < <(measure "$bare")
  kill -TERM "$bare"
  wait "$bare" || true
  bare=
  bare_view+=($((view * tick_ms)))
  echo "round $round: player screen ${ours[-1]} ms (whole program ${ours_whole[-1]} ms); bare page ${bare_view[-1]} ms; in ${seconds} s"
done

ours_ms=$(median "${ours[@]}")
whole_ms=$(median "${ours_whole[@]}")
bare_ms=$(median "${bare_view[@]}")
share() { awk -v ms="$1" -v s="$seconds" 'BEGIN {printf "%.1f", ms / s / 10}'; }
ratio=$(awk -v a="$ours_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", a / b}')
verdict=$(awk -v r="$ratio" 'BEGIN {print r <= 2 ? "within" : "over"}')
echo "web view CPU while playing: ${ours_ms} ms in ${seconds} s ($(share "$ours_ms") % of a core; whole program $(share "$whole_ms") %);" \
  "bare page changing one text 4 × a second: ${bare_ms} ms ($(share "$bare_ms") %); ratio ${ratio}"

perf_row "Web view CPU while the player plays" \
  "| Web view CPU while the player plays | $(share "$ours_ms") % of a core (${ours_ms} ms in ${seconds} s; the whole program $(share "$whole_ms") %) | bare WebKitGTK page changing one text 4 × a second: $(share "$bare_ms") % | ${ratio} ×, ${verdict} the budget | ≤ 2 × | \`bench/player_cpu.sh\` |"
