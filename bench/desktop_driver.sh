# Sourced by the benchmarks that drive lumora-music's window (sources xvfb.sh
# for the screen). start_driver [VAR=VALUE...] starts WebKitWebDriver on a free
# port with those variables in the environment it hands on to the program; it
# sets $driver (its process) and $base (its address). open_program opens a
# session whose browser is $build's lumora-music against the demo service
# ($api) and sets $session and $program (its process); close_program ends it
# and waits until the program has gone.
# wd METHOD ROUTE [JSON] answers the WebDriver value as JSON and fails on an
# error; run SCRIPT answers what the script returns in the page; until_true
# SCRIPT WHAT waits up to a minute for the script to answer true; element CSS
# answers an element's reference; log_in EMAIL PASSWORD fills in and sends the
# login form and waits until the music plays. descendants PID lists every
# process below PID.
source bench/xvfb.sh

start_driver() {
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env "$@" WebKitWebDriver --port="$port" >/dev/null 2>&1 &
  driver=$!
  base=http://127.0.0.1:$port
  for _ in $(seq 100); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done
}

open_program() {
  local capabilities="{\"capabilities\": {\"alwaysMatch\": {\"webkitgtk:browserOptions\": {\"binary\": $(json "$build/bin/lumora-music"), \"args\": [\"--automation\", \"--api-url\", $(json "$api")]}}}}"
  session=$(wd POST /session "$capabilities" | python3 -c 'import json, sys; print(json.load(sys.stdin)["sessionId"])')
  program=$(cat /proc/"$driver"/task/*/children)
  program=${program%% *}
}

close_program() {
  # The driver closes the program with the session, though it answers that it has no window.
  wd DELETE "/session/$session" >/dev/null 2>&1 || true
  for _ in $(seq 100); do [[ -z $(cat /proc/"$driver"/task/*/children) ]] && break; sleep 0.1; done
}

wd() {
  curl -sS -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} "$base$2" | python3 -c '
import json, sys
value = json.load(sys.stdin)["value"]
if isinstance(value, dict) and "error" in value: sys.exit("webdriver: %s %s" % (value["error"], value.get("message", "")))
print(json.dumps(value))'
}
json() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
run() { wd POST "/session/$session/execute/sync" "{\"script\": $(json "$1"), \"args\": []}"; }
until_true() {
  for _ in $(seq 300); do [[ $(run "$1") == true ]] && return; sleep 0.2; done
  echo "timed out waiting for $2" >&2
  exit 1
}
element() {
  wd POST "/session/$session/element" "{\"using\": \"css selector\", \"value\": $(json "$1")}" |
    python3 -c 'import json, sys; print(next(iter(json.load(sys.stdin).values())))'
}
# The music plays once the pause button is there (an event of the rotation disables it).
playing="return !!document.querySelector('button[aria-label=Pause]')"
log_in() {
  until_true "return !!document.getElementById('email') && !document.getElementById('email').disabled" "the login form"
  wd POST "/session/$session/element/$(element '#email')/value" "{\"text\": $(json "$1")}" >/dev/null
  wd POST "/session/$session/element/$(element '#password')/value" "{\"text\": $(json "$2")}" >/dev/null
  wd POST "/session/$session/element/$(element 'button[type=submit]')/click" '{}' >/dev/null
  until_true "$playing" "the music"
}

descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
