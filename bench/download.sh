#!/usr/bin/env bash
# Download benchmark, against curl in the same run:
#  1. 200 files of 1 MB from a loopback server, all at once, through download_track
#     (bench-download) and through `curl --parallel --parallel-max 50`; median of
#     several rounds of each, as whole processes.
#  2. Peak resident memory above the idle process while one 200 MB file downloads.
# Writes both rows of docs/PERFORMANCE.md.   Usage: bench/download.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/perf_row.sh
rounds=${1:-5}

cmake --preset release >/dev/null
cmake --build --preset release --target bench-file-server bench-download >/dev/null
bin=build/release/bin

work=$(mktemp -d)
server=
cleanup() { [[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/files"
for i in $(seq 0 199); do head -c 1048576 /dev/urandom >"$work/files/$i.mp3"; done
head -c $((200 * 1048576)) /dev/urandom >"$work/files/big.mp3"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$bin/bench-file-server" "$work/files" "$port" &
server=$!
base="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -sf -o /dev/null "$base/0.mp3" && break; sleep 0.1; done

: >"$work/urls"
curl_args=()
for i in $(seq 0 199); do
  echo "$base/$i.mp3" >>"$work/urls"
  curl_args+=(-o "$i.mp3" "$base/$i.mp3")
done

now_ms() { date +%s%3N; }
ours=()
theirs=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/ours" "$work/curl" && mkdir -p "$work/curl"
  t0=$(now_ms)
  LUMORA_DATA_DIR="$work/ours" "$bin/bench-download" "$work/urls" bench >/dev/null
  t1=$(now_ms)
  (cd "$work/curl" && curl -sf --parallel --parallel-max 50 "${curl_args[@]}" 2>/dev/null)
  t2=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
done
cmp -s "$work/files/199.mp3" "$work/ours/musicas/bench/199.mp3" || { echo "download differs" >&2; exit 1; }

ours_ms=$(median "${ours[@]}")
curl_ms=$(median "${theirs[@]}")
ratio=$(awk -v a="$ours_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", a / b}')
echo "200 x 1 MB: download_track ${ours_ms} ms, curl --parallel ${curl_ms} ms, ratio ${ratio} (rounds: ${ours[*]} / ${theirs[*]})"

echo "$base/big.mp3" >"$work/big-url"
mem=$(LUMORA_DATA_DIR="$work/big" "$bin/bench-download" "$work/big-url" bench)
idle=${mem#*resident_kb_idle=}; idle=${idle%% *}
peak=${mem#*resident_kb_peak=}
extra_mb=$(awk -v p="$peak" -v i="$idle" 'BEGIN {printf "%.1f", (p - i) / 1024}')
echo "200 MB file: idle ${idle} kB, peak ${peak} kB, extra ${extra_mb} MB"

perf_row "Download of 200 × 1 MB, all at once" \
  "| Download of 200 × 1 MB, all at once | ${ours_ms} ms | curl --parallel --parallel-max 50: ${curl_ms} ms | ${ratio} × | ≤ 1.2 × | \`bench/download.sh\` |"
perf_row "Memory while a 200 MB file downloads" \
  "| Memory while a 200 MB file downloads | +${extra_mb} MB peak resident | the idle process: $((idle / 1024)) MB | +${extra_mb} MB | < 8 MB | \`bench/download.sh\` |"
