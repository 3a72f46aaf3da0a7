#!/usr/bin/env bash
# A sync with no changes against a login, with the demo service and its
# built-in catalogue on loopback: bench-sync runs the program's login and load,
# then one sync as the program's sync loop runs it, in-process, and counts the
# requests the service answered and the CPU time of the whole process for each
# (see bench/sync_bench.cpp). Medians of ROUNDS rounds. Writes one row of
# docs/PERFORMANCE.md.   Usage: bench/sync.sh [ROUNDS]   (BUILD_DIR overrides build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
source bench/demo_service.sh
rounds=${1:-9}
build=${BUILD_DIR:-build/release}

build_release bench-sync lumora-demo-service
start_work demo
start_demo "$build" "$work"

out=$(LUMORA_DATA_DIR=$work/data "$build/bin/bench-sync" "$api" "$email" "$rounds" <<<"$password")
echo "$out"
column() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" <<<"$out"; }
login_requests=$(median $(column login_requests))
login_us=$(median $(column login_cpu_us))
sync_requests=$(median $(column sync_requests))
sync_us=$(median $(column sync_cpu_us))
ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }
requests() { [[ $1 == 1 ]] && echo "1 request" || echo "$1 requests"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "sync with no changes: ${sync_requests} requests, $(ms "$sync_us") ms of CPU; login with every file on disk: ${login_requests} requests, $(ms "$login_us") ms of CPU"

perf_row "A sync with no changes" \
  "| A sync with no changes | $(requests "$sync_requests"), $(ms "$sync_us") ms of CPU | a login with every file on disk, to the rotation ready: $(requests "$login_requests"), $(ms "$login_us") ms of CPU | requests $(ratio "$sync_requests" "$login_requests") ×, CPU $(ratio "$sync_us" "$login_us") × the login's (medians of ${rounds} rounds) | — | \`bench/sync.sh\` |"
