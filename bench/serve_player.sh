# Sourced by the benchmark scripts, after demo_service.sh: the real lumora-music
# in serve mode against the demo service ($api), its sound going to SDL's disk
# driver, which writes what the device takes, in real time, as 32-bit float
# stereo frames.
#   start_serve BUILD DATA DEVICE [OPTIONS...]  starts it on the data directory
#       DATA, the sound into DEVICE (its output and errors in DEVICE.out and
#       DEVICE.err); sets $player (its process) and opens a session as a page
#       would. The caller ends $player (stop_serve).
#   bridge CALL [ARGS]      one bridge call; prints the answer.
#   until_snapshot EXPR WHAT [SECONDS]  waits (default two minutes) until the
#       Python expression EXPR holds for the snapshot `s` (the state topics).
#   stop_serve              SIGTERM, and waits for a clean end.
start_serve() {
  local build=$1 data=$2 device=$3 url
  LUMORA_DATA_DIR=$data SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$device \
    "$build/bin/lumora-music" --serve 0 --api-url "$api" "${@:4}" >"$device.out" 2>"$device.err" &
  player=$!
  for _ in $(seq 300); do grep -q '^url=' "$device.out" && break; sleep 0.1; done
  url=$(sed -n 's/^url=//p' "$device.out")
  [[ -n $url ]] || { echo "lumora-music did not start: $(cat "$device.err")" >&2; exit 1; }
  serve_base=${url%%/\?key=*}
  serve_jar=$device.cookies
  serve_err=$device.err
  curl -sf -c "$serve_jar" -o /dev/null "$url"
}

bridge() {
  local args=${2:-'{}'}
  curl -sf -b "$serve_jar" -H 'Content-Type: application/json' \
    --data "{\"id\": 1, \"call\": \"$1\", \"args\": $args}" "$serve_base/bridge/call"
}

until_snapshot() {
  local deadline=$((SECONDS + ${3:-120}))
  until bridge view.snapshot | python3 -c "import json, sys; s = json.load(sys.stdin)['ok']; sys.exit(0 if ($1) else 1)" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "timed out waiting for $2" >&2; exit 1; }
    sleep 0.5
  done
}

stop_serve() {
  kill -TERM "$player"
  wait "$player" || { echo "lumora-music did not end cleanly: $(tail -5 "$serve_err")" >&2; exit 1; }
  player=
}
