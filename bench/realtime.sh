#!/usr/bin/env bash
# The real-time path under load: `lumora-tool render --realtime` of a 20 s track
# crossfading (10 s) into a 25-minute MP3, for 30 s through SDL's disk driver
# (which writes what the device got, at real-time pace), without load and under
# two busy loops on both cores, in alternating rounds; against the offline
# render of the same files. For each: the engine's underruns and lowest
# headroom (its JSON line), and the largest step between neighbouring samples
# of the output. The tracks are tones, so that a dropout or a click stands out
# from the signal's own steps; a tone's steps shrink as the rate grows, so the
# device's output (at its own rate) is compared with the offline render (at
# 44,100 Hz) scaled to that rate. Worst of ROUNDS rounds. Writes one row of
# docs/PERFORMANCE.md.   Usage: bench/realtime.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
rounds=${1:-3}
build=${BUILD_DIR:-build/release}
seconds=30
crossfade=10

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target lumora-tool >/dev/null
tool=$(realpath "$build/bin/lumora-tool")

work=$(mktemp -d)
busy=()
cleanup() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

sox -q -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 20 sine 440 vol 0.5
lame --quiet -b 192 "$work/short.wav" "$work/short.mp3"
# Raw through a pipe, not a 265 MB WAV; lame warns on raw input even when all is well.
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 25:00 sine 660 vol 0.5 |
  lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 192 - "$work/long.mp3" 2>"$work/lame.log" ||
  { cat "$work/lame.log" >&2; exit 1; }
files=("$work/short.mp3" "$work/long.mp3")

# largest_step raw FILE | largest_step wav FILE SECONDS: the largest step between
# neighbouring samples of either channel (of a WAV file's first SECONDS).
largest_step() {
  python3 - "$@" <<'PY'
import array, sys, wave
kind, path = sys.argv[1], sys.argv[2]
if kind == "raw":
    samples = array.array("f")
    samples.frombytes(open(path, "rb").read())
else:
    with wave.open(path) as wav:
        pcm = array.array("h")
        pcm.frombytes(wav.readframes(int(sys.argv[3]) * wav.getframerate()))
    samples = [s / 32768 for s in pcm]
print(max(max(abs(b - a) for a, b in zip(ch, ch[1:])) for ch in (samples[0::2], samples[1::2])))
PY
}

# Prints: underruns, lowest headroom (ms), largest step, rate, seconds of sound written.
realtime() {
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" \
    "$tool" render --realtime --seconds "$seconds" --crossfade "$crossfade" "${files[@]}" >"$work/line.json" 2>/dev/null
  local step
  step=$(largest_step raw "$work/device.raw")
  python3 - "$work/line.json" "$step" "$(stat -c %s "$work/device.raw")" <<'PY'
import json, sys
line = json.load(open(sys.argv[1]))
print(line["underruns"], line["lowestHeadroomMs"], sys.argv[2], line["rate"], int(sys.argv[3]) / 8 / line["rate"])
PY
}

results=()
for round in $(seq "$rounds"); do
  read -r -a idle < <(realtime)
  echo "round $round without load: underruns ${idle[0]}, lowest headroom ${idle[1]} ms, largest step ${idle[2]}, ${idle[4]} s written at ${idle[3]} Hz" >&2
  busy=()
  for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  read -r -a loaded < <(realtime)
  kill "${busy[@]}"
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
  echo "round $round under two busy loops: underruns ${loaded[0]}, lowest headroom ${loaded[1]} ms, largest step ${loaded[2]}, ${loaded[4]} s written at ${loaded[3]} Hz" >&2
  results+=("idle ${idle[*]}" "loaded ${loaded[*]}")
done

"$tool" render --crossfade "$crossfade" --out "$work/offline.wav" "${files[@]}"
offline_step=$(largest_step wav "$work/offline.wav" "$seconds")
echo "offline render: largest step $offline_step in its first $seconds s at 44100 Hz" >&2

# The worst of the rounds: most underruns, least headroom, largest step.
read -r loaded_u loaded_h loaded_s idle_u idle_h idle_s vs_idle vs_offline < <(
  python3 - "$offline_step" "${results[@]}" <<'PY'
import sys
offline = float(sys.argv[1])
runs = {"idle": [], "loaded": []}
for result in sys.argv[2:]:
    kind, underruns, headroom, step, rate, _ = result.split()
    runs[kind].append((int(underruns), float(headroom), float(step), int(rate)))
def worst(kind):
    r = runs[kind]
    return max(x[0] for x in r), min(x[1] for x in r), max(x[2] for x in r), r[0][3]
lu, lh, ls, rate = worst("loaded")
iu, ih, is_, _ = worst("idle")
print(lu, round(lh), f"{ls:.4f}", iu, round(ih), f"{is_:.4f}", f"{ls / is_:.2f}", f"{ls / (offline * 44100 / rate):.2f}")
PY
)
offline_fmt=$(printf "%.4f" "$offline_step")
echo "under load: $loaded_u underruns, lowest headroom $loaded_h ms, largest step $loaded_s ($vs_idle × without load, $vs_offline × the offline render)"

perf_row "Real-time crossfade into a 25-minute file under two busy loops" \
  "| Real-time crossfade into a 25-minute file under two busy loops | ${loaded_u} underruns, lowest headroom ${loaded_h} ms, largest step ${loaded_s} (worst of ${rounds}) | without load: ${idle_u} underruns, lowest headroom ${idle_h} ms, largest step ${idle_s}; offline render of the same files: largest step ${offline_fmt} at 44.1 kHz | ${loaded_u} underruns; largest step ${vs_idle} × without load, ${vs_offline} × the offline render's at the same rate | 0 underruns | \`bench/realtime.sh\` |"
