#!/usr/bin/env bash
# How long real music stays below the silence watchdog's level: each MP3 given
# is decoded (mpg123) and every stretch in which no sample reaches -50 dBFS is
# measured in 10 ms windows, as the mixer measures a voice before its volume.
# Prints one row per file (its length, the quiet at its start and end, the
# longest quiet stretch inside it) and how many files would trip the 8 s limit
# inside the track; a quiet end and the next track's quiet start add up when
# there is no crossfade, so the longest such pair is shown too.
#   Usage: bench/quiet_passages.sh FILE.mp3...
set -euo pipefail
(($# > 0)) || { echo "usage: $0 FILE.mp3..." >&2; exit 2; }
for file in "$@"; do
  printf '%s\0' "$file"
done | python3 -c '
import array, subprocess, sys, os
RATE = 44100
LIMIT = 8.0
LEVEL = int(32768 * 10 ** (-50 / 20))  # -50 dBFS in 16-bit samples
WINDOW = RATE // 100 * 2               # 10 ms of stereo samples
files = [f for f in sys.stdin.read().split("\0") if f]
rows, ends = [], []
for path in files:
    raw = subprocess.run(["mpg123", "-q", "-s", "-r", str(RATE), "--stereo", "-e", "s16", path],
                         check=True, capture_output=True).stdout
    pcm = array.array("h")
    pcm.frombytes(raw[: len(raw) // 4 * 4])
    quiet = [max(pcm[i:i + WINDOW]) < LEVEL and -min(pcm[i:i + WINDOW]) < LEVEL
             for i in range(0, len(pcm) - WINDOW + 1, WINDOW)]
    n = len(quiet)
    lead = next((i for i, q in enumerate(quiet) if not q), n)
    tail = next((i for i, q in enumerate(reversed(quiet)) if not q), n)
    inner, run = 0, 0
    for q in quiet[lead:n - tail]:
        run = run + 1 if q else 0
        inner = max(inner, run)
    rows.append((os.path.basename(path), n / 100, lead / 100, tail / 100, inner / 100))
print("| file | length s | quiet start s | quiet end s | longest quiet inside s |")
print("|---|---|---|---|---|")
for name, length, lead, tail, inner in rows:
    print(f"| {name} | {length:.1f} | {lead:.2f} | {tail:.2f} | {inner:.2f} |")
tripped = [r for r in rows if r[4] > LIMIT or r[2] >= r[1]]
sounding = [r for r in rows if r[2] < r[1]]
pair = max((a[3] + b[2] for a in sounding for b in sounding if a is not b), default=0)
print(f"\n{len(rows)} files; {len(tripped)} with more than {LIMIT:.0f} s of quiet inside (or silent throughout); "
      f"longest quiet inside any file {max(r[4] for r in rows):.2f} s; longest quiet end + quiet start of two sounding files {pair:.2f} s")
'
