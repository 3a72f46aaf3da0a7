# Sourced by the benchmark scripts: start_xvfb WORK starts Xvfb on a display it
# picks itself (told through a descriptor, so nothing races for a number),
# exports DISPLAY and sets $xvfb (its process). The caller kills $xvfb.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$1/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $1/display ]] && break; sleep 0.1; done
  [[ -s $1/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(<"$1/display")
}
