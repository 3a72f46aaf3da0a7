# Sourced by the benchmark scripts: start_demo BUILD WORK [OPTIONS...] starts
# the demo service on a free loopback port with the credentials in $email and
# $password (with --catalogue among the options, the file's), sets $demo (its
# process) and $api (its URL), and fails when it does not start within a
# minute. The caller kills $demo when it is done.
email=bench@lumora.example
password=bench-pass

start_demo() {
  local build=$1 work=$2 credentials=(--email "$email" --password "$password")
  [[ " ${*:3} " == *" --catalogue "* ]] && credentials=()
  "$build/bin/lumora-demo-service" --port 0 "${credentials[@]}" "${@:3}" >"$work/demo.out" &
  demo=$!
  for _ in $(seq 600); do grep -q '^api_url=' "$work/demo.out" && break; sleep 0.1; done
  api=$(sed -n 's/^api_url=//p' "$work/demo.out")
  [[ -n $api ]] || { echo "the demo service did not start" >&2; exit 1; }
}
