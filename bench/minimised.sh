#!/usr/bin/env bash
# The whole program against a plain audio player, under one Xvfb screen with a
# window manager (openbox), in the same run, alternating rounds:
#  - lumora-music logged in to the demo service (built-in catalogue) through
#    WebKitWebDriver and the --automation switch, its sound going to SDL's
#    dummy driver (which keeps real time): playing with its window minimised,
#    playing with it shown, and paused (shown);
#  - mpv --no-video --ao=null playing the files the program downloaded, for
#    the same time; then mpv --pause on the same files.
# CPU: user + system time of every process of the program (itself and every
# process below it: the web view's) over SECONDS. Wake-ups: context switches
# (voluntary and involuntary) of all their threads, a second; the threads that
# woke at least once a second are printed for each state.
# Medians of ROUNDS rounds. Writes three rows of docs/PERFORMANCE.md.
# Usage: bench/minimised.sh [SECONDS] [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
source bench/desktop_driver.sh
seconds=${1:-30}
rounds=${2:-3}
settle=5  # after each change of state; the device closes 3 s into a pause
build=${BUILD_DIR:-build/release}

for tool in openbox xdotool mpv; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: apt-get install openbox xdotool mpv" >&2; exit 1; }
done
build_release lumora-music lumora-demo-service
start_work player driver wm demo xvfb
start_xvfb "$work"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

start_demo "$build" "$work"
start_driver SDL_AUDIODRIVER=dummy LUMORA_DATA_DIR="$work/data"

# measure PID LABEL: sleeps SECONDS; sets $cpu_ms and $wakeups, prints the busiest threads.
measure() {
  local out
  out=$(python3 bench/process_usage.py "$1" "$seconds")
  read -r cpu_ms wakeups <<<"$(head -n 1 <<<"$out")"
  echo "  $2: ${cpu_ms} ms, ${wakeups} wake-ups/s; threads waking at least once a second:"
  tail -n +2 <<<"$out" | sed 's/^/    /'
}
call() { run "window.webkit.messageHandlers.lumora.postMessage({id: 1, call: '$1'}); return true;" >/dev/null; }

minimised_ms=() shown_ms=() mpv_ms=()
paused_wake=() minimised_wake=() mpv_play_wake=() mpv_paused_wake=()
for round in $(seq "$rounds"); do
  echo "round $round"
  open_program
  log_in "$email" "$password"
  # Every file is on disk before mpv is given them.
  until_true "return !document.body.textContent.includes('Baixando')" "the downloads"
  window=$(xdotool search --onlyvisible --name '^lumora-music$' | head -n 1)

  xdotool windowminimize "$window"
  sleep "$settle"
  measure "$program" "playing, minimised"
  minimised_ms+=("$cpu_ms") minimised_wake+=("$wakeups")

  xdotool windowactivate "$window"
  sleep "$settle"
  measure "$program" "playing, shown"
  shown_ms+=("$cpu_ms")
  [[ $(run "$playing") == true ]] || { echo "the music stopped while measured" >&2; exit 1; }

  call player.togglePlay
  sleep "$settle"
  measure "$program" "paused, shown"
  paused_wake+=("$wakeups")
  call player.togglePlay
  close_program

  mapfile -t files < <(find "$work/data" -name '*.mp3' | sort)
  ((${#files[@]})) || { echo "the program downloaded no files" >&2; exit 1; }
  mpv --no-video --ao=null --really-quiet --no-terminal --loop-playlist=inf "${files[@]}" &
  player=$!
  sleep "$settle"
  measure "$player" "mpv playing"
  mpv_ms+=("$cpu_ms") mpv_play_wake+=("$wakeups")
  kill "$player" && wait "$player" 2>/dev/null || true
  mpv --no-video --ao=null --really-quiet --no-terminal --pause "${files[@]}" &
  player=$!
  sleep "$settle"
  measure "$player" "mpv paused"
  mpv_paused_wake+=("$wakeups")
  kill "$player" && wait "$player" 2>/dev/null || true
  player=
done

share() { awk -v ms="$1" -v s="$seconds" 'BEGIN {printf "%.2f", ms / s / 10}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# A over B as a factor, or a dash when B is nothing (mpv paused does not wake at all).
times() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f ×", a / b; else printf "— (mpv wakes not at all)"}'; }
minimised=$(median "${minimised_ms[@]}")
shown=$(median "${shown_ms[@]}")
plain=$(median "${mpv_ms[@]}")
paused_w=$(median "${paused_wake[@]}")
minimised_w=$(median "${minimised_wake[@]}")
mpv_play_w=$(median "${mpv_play_wake[@]}")
mpv_paused_w=$(median "${mpv_paused_wake[@]}")
r_min=$(ratio "$minimised" "$plain")
r_shown=$(ratio "$shown" "$plain")
verdict=$(awk -v r="$r_min" 'BEGIN {print (r <= 1 ? "within" : "over")}')
echo "playing minimised: ${minimised} ms in ${seconds} s ($(share "$minimised") %); shown: ${shown} ms ($(share "$shown") %);" \
  "mpv: ${plain} ms ($(share "$plain") %); ratios ${r_min} and ${r_shown}"
echo "wake-ups a second: paused ${paused_w}, playing minimised ${minimised_w}; mpv paused ${mpv_paused_w}, playing ${mpv_play_w}"

perf_row "Whole program CPU while playing, window minimised" \
  "| Whole program CPU while playing, window minimised | $(share "$minimised") % of a core (${minimised} ms in ${seconds} s, the web view's processes included) | mpv --no-video --ao=null, the same files: $(share "$plain") % | ${r_min} ×, ${verdict} the budget | ≤ 1.0 × | \`bench/minimised.sh\` |"
perf_row "Whole program CPU while playing, window shown" \
  "| Whole program CPU while playing, window shown | $(share "$shown") % of a core (${shown} ms in ${seconds} s) | mpv --no-video --ao=null, the same files: $(share "$plain") % | ${r_shown} × | — | \`bench/minimised.sh\` |"
perf_row "Wake-ups a second, paused and minimised" \
  "| Wake-ups a second, paused and minimised | paused (window shown): ${paused_w}; playing minimised: ${minimised_w} (every thread of every process) | mpv paused: ${mpv_paused_w}; mpv playing: ${mpv_play_w} | paused: $(times "$paused_w" "$mpv_paused_w"); minimised: $(times "$minimised_w" "$mpv_play_w") mpv playing | — | \`bench/minimised.sh\` |"
