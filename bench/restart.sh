#!/usr/bin/env bash
# Restart to the first audible sample with a kept login and every file on disk,
# with the backend answering and with it refusing connections, against the same
# program's start to its login screen, in one run under one Xvfb display:
#  - a first run in serve mode logs in to the demo service with the box "keep
#    me logged in" ticked, plays a few seconds and ends cleanly, leaving the
#    kept token, the playing state, the saved load and every file;
#  - each round then starts the desktop program, as a shop's PC does, on a fresh
#    copy of that data directory, its sound going to SDL's disk driver (which
#    writes what the device takes, in real time); the time is from the start of
#    the process until the file holds a sample that is not zero (polled every
#    2 ms), once with the service answering and once while it refuses
#    connections (its SIGUSR1 switch);
#  - the reference: bench-startup, the program's start until the login form is
#    drawn (as bench/startup.sh measures it), on an empty data directory.
# Alternating rounds, medians. Writes two rows of docs/PERFORMANCE.md.
# Usage: bench/restart.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
source bench/serve_player.sh
source bench/xvfb.sh
rounds=${1:-7}
build=${BUILD_DIR:-build/release}

build_release lumora-music lumora-demo-service bench-startup
start_work player demo xvfb
start_xvfb "$work"
start_demo "$build" "$work"

kept=$work/kept
start_serve "$build" "$kept" "$work/first.raw"
bridge session.login "{\"email\": \"$email\", \"password\": \"$password\", \"keep\": true}" >/dev/null
until_snapshot 's["player"]["isPlaying"] and s["player"]["engineState"] == "ready" and s["player"]["missingFiles"] == 0' \
  "the first run to play with every file on disk"
sleep 3
stop_serve
for file in kept-login/token.json player-state.json configuracoes/saved-load.json; do
  [[ -f $kept/$file ]] || { echo "the first run left no $file" >&2; exit 1; }
done

# run MODE DATA DEVICE COMMAND...: starts COMMAND with the data directory and the
# disk driver's file; MODE "exit" prints the milliseconds until it ends by
# itself; MODE "sound" the milliseconds until the file holds a sample that is
# not zero and until the device opened (the file appeared), then kills it.
run() {
  LUMORA_DATA_DIR=$2 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$3 python3 - "$@" <<'PY'
import array, os, subprocess, sys, time
mode, device, command = sys.argv[1], sys.argv[3], sys.argv[4:]
start = time.monotonic()
process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ms = lambda t: round((t - start) * 1000)
if mode == "exit":
    if process.wait() != 0: sys.exit("%s failed" % command[0])
    print(ms(time.monotonic()))
    sys.exit()
opened = heard = None
read = 0
try:
    while heard is None:
        if time.monotonic() - start > 60 or process.poll() is not None:
            sys.exit("no sound from %s" % command[0])
        if opened is None:
            if not os.path.exists(device):
                time.sleep(0.002)
                continue
            opened = time.monotonic()
            sound = open(device, "rb")
        chunk = sound.read()
        chunk = chunk[: len(chunk) // 4 * 4]
        sound.seek(read + len(chunk))
        read += len(chunk)
        if any(array.array("f", chunk)):
            heard = time.monotonic()
        else:
            time.sleep(0.002)
finally:
    process.kill()  # a power cut; the round's data directory goes with it
    process.wait()
print(ms(heard), ms(opened))
PY
}

# answering yes|no: switches the demo service and waits until its port answers or refuses.
answering() {
  local want=$1
  kill -"$([[ $want == yes ]] && echo USR2 || echo USR1)" "$demo"
  for _ in $(seq 200); do
    if curl -s -o /dev/null "$api/"; then [[ $want == yes ]] && return; else [[ $want == no ]] && return; fi
    sleep 0.05
  done
  echo "the demo service did not switch to answering=$want" >&2
  exit 1
}

ours() { run sound "$work/data$1" "$work/sound$1.raw" "$build/bin/lumora-music"; }
reference=()
online=()
offline=()
opened_online=()
opened_offline=()
run exit "$work/empty" "$work/ref.raw" "$build/bin/bench-startup" >/dev/null  # warms the caches
for round in $(seq "$rounds"); do
  rm -rf "$work/empty" "$work/ref.raw"
  reference+=("$(run exit "$work/empty" "$work/ref.raw" "$build/bin/bench-startup")")

  cp -a "$kept" "$work/data$round"
  read -r heard opened < <(ours "$round")
  online+=("$heard")
  opened_online+=("$opened")

  answering no
  cp -a "$kept" "$work/data$round-offline"
  read -r heard opened < <(ours "$round-offline")
  answering yes
  offline+=("$heard")
  opened_offline+=("$opened")
  rm -rf "$work/data$round" "$work/data$round-offline" "$work/sound$round.raw" "$work/sound$round-offline.raw"
  echo "round $round: login screen ${reference[-1]} ms; first sample ${online[-1]} ms (device open at ${opened_online[-1]} ms), backend down ${offline[-1]} ms (device open at ${opened_offline[-1]} ms)"
done

ref_ms=$(median "${reference[@]}")
online_ms=$(median "${online[@]}")
offline_ms=$(median "${offline[@]}")
budget_ms=$((ref_ms + 1000))
result() { awk -v a="$1" -v b="$budget_ms" 'BEGIN {printf "%s the budget of %d ms", a <= b ? "within" : "over", b}'; }
echo "restart to first audible sample: ${online_ms} ms, backend down ${offline_ms} ms; start to login screen ${ref_ms} ms; budget ${budget_ms} ms"
echo "device open (median): $(median "${opened_online[@]}") ms, backend down $(median "${opened_offline[@]}") ms"

perf_row "Restart to first audible sample, kept token, warm cache" \
  "| Restart to first audible sample, kept token, warm cache | ${online_ms} ms | the same program's start to login screen drawn: ${ref_ms} ms | $(result "$online_ms") | ≤ start to login screen + 1 s | \`bench/restart.sh\` |"
perf_row "Restart to first audible sample, kept token, warm cache, backend refusing connections" \
  "| Restart to first audible sample, kept token, warm cache, backend refusing connections | ${offline_ms} ms | the same program's start to login screen drawn: ${ref_ms} ms | $(result "$offline_ms") | ≤ start to login screen + 1 s | \`bench/restart.sh\` |"
