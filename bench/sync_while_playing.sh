#!/usr/bin/env bash
# A sync that brings 100 new files while the music plays. The real lumora-music
# in serve mode (the sound path is the core's, the same as the window's; serve
# mode needs no display and ends cleanly on SIGTERM, when it logs what the
# sound device went through) plays a catalogue of one playlist of 8 tracks with
# 4 s crossfades and no events, its sound going to SDL's disk driver, which
# writes what the device takes, in real time; --sync-interval 10. After a
# minute of play the demo service is given a second playlist of 100 new tracks
# (made before it serves, so that the service's encoding does not load the
# machine while the program plays); the program's next sync brings them.
# Measured from the sound written, in 10 ms windows: the longest stretch below
# −50 dBFS after the first sound, during and after the sync, against the same
# run's first minute; and the mixer's underruns over the whole run (a voice
# that ran dry), from the program's log line at its end.
# Writes one row of docs/PERFORMANCE.md.
# Usage: bench/sync_while_playing.sh [SECONDS-AFTER]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
source bench/serve_player.sh
after=${1:-40}
before=60
build=${BUILD_DIR:-build/release}
rate=48000  # the disk driver reports no device of its own, so the program plays at its default rate

build_release lumora-music lumora-demo-service
start_work player demo
# catalogue.json: the playlist that plays; with-new.json: the same and the 100 new tracks.
python3 - "$work" "$email" "$password" <<'PY'
import json, sys
work, email, password = sys.argv[1:4]
def track(id, seed):
    return {"id": id, "title": "Faixa " + id, "artist": "Bench", "duration": 20 + seed % 21, "seed": seed}
catalogue = {
    "customers": [{
        "id": "c1", "email": email, "password": password, "name": "Loja", "logo": "",
        "playlists": ["p1"], "events": [], "events_settings": [],
        "player_configurations": {"music_volume": 80, "event_volume": 40, "cross_fade": 4},
    }],
    "playlists": [{"id": "p1", "name": "Loja", "updated_at": "u1",
                   "items": [{"type": 1, "item_id": "t%d" % i} for i in range(1, 9)]}],
    "metadata": [track("t%d" % i, i) for i in range(1, 9)],
}
json.dump(catalogue, open(work + "/catalogue.json", "w"))
catalogue["customers"][0]["playlists"].append("p2")
catalogue["playlists"].append({"id": "p2", "name": "Novidades", "updated_at": "u2",
                               "items": [{"type": 1, "item_id": "n%d" % i} for i in range(1, 101)]})
catalogue["metadata"] += [track("n%d" % i, 1000 + i) for i in range(1, 101)]
json.dump(catalogue, open(work + "/with-new.json", "w"))
PY
# The default data folder keeps the demo's audio from one run to the next.
start_demo "$build" "$work" --catalogue "$work/with-new.json" --pregenerate
# As JSON: a form body over 8 KB is refused (413) before the service reads it.
post_catalogue() { curl -sf -X POST -H 'Content-Type: application/json' --data-binary @"$1" "$api/_control/catalogue" >/dev/null; }
post_catalogue "$work/catalogue.json"

device=$work/device.raw
start_serve "$build" "$work/data" "$device" --sync-interval 10 --debug
bridge session.login "{\"email\": \"$email\", \"password\": \"$password\"}" >/dev/null
until_snapshot 's["player"]["isPlaying"] and s["player"]["missingFiles"] == 0' "the music"
frames() { echo $(($(stat -c %s "$device") / 8)); }
sleep "$before"
split=$(frames)
post_catalogue "$work/with-new.json"
t0=$SECONDS
until_snapshot 'len(s["playlists"]["playlists"]) == 2 and s["player"]["missingFiles"] == 0 and s["player"]["isPlaying"]' \
  "the new playlist with every file" 60
synced_in=$((SECONDS - t0))
downloads=$(curl -sf "$api/_control/stats" | python3 -c 'import json, sys; print(sum(n for p, n in json.load(sys.stdin)["data"]["paths"].items() if p.startswith("/files/n")))')
files=$(find "$work/data" -name 'n*.mp3' | wc -l)
sleep "$after"
stop_serve

read -r underruns headroom < <(python3 - "$device.err" <<'PY'
import json, re, sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r"sound device closed (\{.*\})", line)
    if m: closed = json.loads(m.group(1))
print(closed["underruns"], closed["lowestHeadroomMs"])
PY
)
# Prints the longest silent stretch (ms) after the first sound before the split
# and from it on, with where each ends (s), and the seconds written.
read -r gap_before gap_before_at gap_after gap_after_at seconds < <(python3 - "$device" "$rate" "$split" <<'PY'
import array, math, sys
path, rate, split = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
samples = array.array("f")
samples.frombytes(open(path, "rb").read())
window = rate // 100
silence = 10 ** (-50 / 20)
longest = [[0, 0], [0, 0]]  # ms, where it ends (s)
run = 0
heard = False
frames = len(samples) // 2
for at in range(0, frames - window + 1, window):
    block = samples[2 * at : 2 * (at + window)]
    if math.sqrt(sum(s * s for s in block) / len(block)) >= silence:
        heard, run = True, 0
    elif heard:
        run += 1
        part = longest[0 if at < split else 1]
        if run * 10 > part[0]:
            part[:] = [run * 10, round((at + window) / rate, 2)]
print(*longest[0], *longest[1], frames // rate)
PY
)
echo "sync of 100 new files while playing: ${files} files on disk ${synced_in} s after the change (${downloads} downloads); ${underruns} underruns (lowest headroom ${headroom} ms);" \
  "longest silence ${gap_after} ms during and after the sync (ending at ${gap_after_at} s), ${gap_before} ms in the first minute (ending at ${gap_before_at} s); ${seconds} s of sound written"
verdict=$( ((underruns == 0 && gap_after < 100)) && echo "within" || echo "over")

perf_row "A sync that brings 100 new files while playing" \
  "| A sync that brings 100 new files while playing | ${underruns} underruns, longest stretch below −50 dBFS ${gap_after} ms (the ${files} files on disk ${synced_in} s after the change, then ${after} s more of play) | the same run's first minute: longest stretch ${gap_before} ms | ${verdict} the budget | 0 underruns, no gap ≥ 100 ms | \`bench/sync_while_playing.sh\` |"
