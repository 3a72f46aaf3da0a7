#!/usr/bin/env bash
# The player engine's load with 1,000, 2,500 and 5,000 tracks (the demo service's
# benchmark catalogue: five playlists, four spots), every file already in the
# cache: one small MP3 hard-linked wherever download_track looks (made by
# `bench-engine-load prepare`, which fetches no file). Each round is a process
# that logs in and measures, in the same run:
#  - the load: preferences set until the engine is ready, against the same
#    service requests alone (the items of every playlist, then every track's
#    address, all at once) and against fetching the items alone;
#  - resident memory (VmRSS) after the load against the same process before it.
# Medians of several rounds; a check that no audio file was requested.
# Writes two rows of docs/PERFORMANCE.md.
# Usage: bench/engine_load.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
rounds=${1:-5}
build=${BUILD_DIR:-build/release}
playlists=5
sizes=(1000 2500 5000)

build_release bench-engine-load lumora-demo-service
start_work demo
sox -q -n -r 44100 -c 2 -b 16 "$work/one.wav" synth 2 sine 440 vol 0.3
lame --quiet -b 128 "$work/one.wav" "$work/one.mp3"

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

declare -A load items requests before growth peak trimmed
for tracks in "${sizes[@]}"; do
  start_demo "$build" "$work" --scale "$playlists,$((tracks / playlists))" --data "$work/demo"

  export LUMORA_DATA_DIR=$work/data$tracks
  "$build/bin/bench-engine-load" prepare "$api" "$email" "$work/one.mp3" <<<"$password"
  l=() i=() r=() b=() g=() p=() t=()
  for _ in $(seq "$rounds"); do
    out=$("$build/bin/bench-engine-load" measure "$api" "$email" <<<"$password")
    [[ $(field tracks "$out") == "$tracks" ]] || { echo "expected $tracks tracks: $out" >&2; exit 1; }
    l+=("$(field load_ms "$out")")
    i+=("$(field items_ms "$out")")
    r+=("$(field requests_ms "$out")")
    b+=("$(field rss_before_kb "$out")")
    g+=($(($(field rss_after_kb "$out") - $(field rss_before_kb "$out"))))
    p+=($(($(field hwm_after_kb "$out") - $(field rss_before_kb "$out"))))
    t+=($(($(field rss_trimmed_kb "$out") - $(field rss_before_kb "$out"))))
  done
  fetched=$(curl -sf "$api/_control/stats" | python3 -c \
    'import json, sys; print(sum(n for p, n in json.load(sys.stdin)["data"]["paths"].items() if p.startswith("/files/")))')
  [[ $fetched == 0 ]] || { echo "$fetched audio files were fetched: the cache was not used" >&2; exit 1; }
  kill "$demo" && wait "$demo" || true
  demo=

  load[$tracks]=$(median "${l[@]}")
  items[$tracks]=$(median "${i[@]}")
  requests[$tracks]=$(median "${r[@]}")
  before[$tracks]=$(median "${b[@]}")
  growth[$tracks]=$(median "${g[@]}")
  peak[$tracks]=$(median "${p[@]}")
  trimmed[$tracks]=$(median "${t[@]}")
  echo "$tracks tracks: load ${load[$tracks]} ms (rounds: ${l[*]}); requests alone ${requests[$tracks]} ms;" \
    "items alone ${items[$tracks]} ms; resident ${before[$tracks]} kB before, +${growth[$tracks]} kB after" \
    "(peak +${peak[$tracks]} kB; +${trimmed[$tracks]} kB once malloc_trim has returned the free heap)"
done

# each FIGURE ARRAY: the figure at every size, as "a / b / c".
each() { local out=() n; for n in "${sizes[@]}"; do out+=("$("$@" "$n")"); done; local IFS=/; sed 's|/| / |g' <<<"${out[*]}"; }
# The figures, each of one size: FIGURE ARRAY SIZE.
ms() { local -n of=$1; awk -v v="${of[$2]}" 'BEGIN {printf "%.0f", v}'; }
us_per_track() { local -n of=$1; awk -v v="${of[$2]}" -v n="$2" 'BEGIN {printf "%.0f", v * 1000 / n}'; }
mb() { local -n of=$1; awk -v v="${of[$2]}" 'BEGIN {printf "%.0f", v / 1024}'; }
more_mb() { echo "+$(mb "$@")"; }
kb_per_track() { local -n of=$1; awk -v v="${of[$2]}" -v n="$2" 'BEGIN {printf "%.1f", v / n}'; }
largest=${sizes[-1]}

perf_row "Engine load, 1,000 / 2,500 / 5,000 cached tracks" \
  "| Engine load, 1,000 / 2,500 / 5,000 cached tracks | $(each ms load) ms | the same requests alone (items, then every address): $(each ms requests) ms; the items alone: $(each ms items) ms | per track: $(each us_per_track load) µs; the requests alone: $(each us_per_track requests) µs | linear in the tracks | \`bench/engine_load.sh\` |"
perf_row "Resident memory growth with the load, per track" \
  "| Resident memory growth with the load, per track | $(each more_mb growth) MB ($(each kb_per_track trimmed) kB a track once malloc_trim has returned the free heap) | the process before the load: $(mb before "$largest") MB | $(each kb_per_track growth) kB a track | linear in the tracks | \`bench/engine_load.sh\` |"
