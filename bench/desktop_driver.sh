# Sourced by the benchmarks that drive lumora-music's window. start_screen WORK
# starts Xvfb on a free display, sets $xvfb (its process) and exports DISPLAY.
# With $base set to a WebKitWebDriver's address and $session to its session:
# wd METHOD ROUTE [JSON] answers the WebDriver value as JSON and fails on an
# error; run SCRIPT answers what the script returns in the page; until_true
# SCRIPT WHAT waits up to a minute for the script to answer true; element CSS
# answers an element's reference; log_in EMAIL PASSWORD fills in and sends the
# login form and waits until the music plays. descendants PID lists every
# process below PID.
start_screen() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$1/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $1/display ]] && break; sleep 0.1; done
  [[ -s $1/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(<"$1/display")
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
