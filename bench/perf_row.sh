# Sourced by the benchmark scripts:
#   build_release TARGET...  builds the targets in $build (a release build; the
#       interface first when one of them embeds it and it is not built) and
#       makes $build absolute.
#   start_work NAME...  makes $work, a fresh temporary folder; when the script
#       ends, the processes whose ids the variables NAME... then hold (those
#       set) are ended in that order and $work is removed.
#   perf_row NAME ROW  writes ROW (a markdown table row whose first cell is
#       NAME) into docs/PERFORMANCE.md, replacing the row of that name if any.
#   median N...  the median of the numbers (the lower middle one of an even count).
#   make_rotation DIR  makes the rotation the render benchmarks play.
build_release() {
  if [[ ! -f ui/dist/index.html && " $* " =~ " "(lumora-music|bench-startup)" " ]]; then
    (cd ui && npm run build >/dev/null)
  fi
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
  build=$(realpath "$build")
}

start_work() {
  work=$(mktemp -d)
  work_processes=("$@")
  trap end_work EXIT
}
end_work() {
  local name
  for name in "${work_processes[@]}"; do
    [[ -z ${!name:-} ]] || kill "${!name}" 2>/dev/null || true
  done
  rm -rf "$work"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

perf_row() {
  local name=$1 row=$2 file
  file="$(git rev-parse --show-toplevel)/docs/PERFORMANCE.md"
  NAME="$name" ROW="$row" python3 - "$file" <<'PY'
import os, sys
path, name, row = sys.argv[1], os.environ["NAME"], os.environ["ROW"]
lines = open(path, encoding="utf-8").read().split("\n")
key = "| " + name + " |"
for i, line in enumerate(lines):
    if line.startswith(key):
        lines[i] = row
        break
else:
    # append after the last table row
    last = max(i for i, l in enumerate(lines) if l.startswith("|"))
    lines.insert(last + 1, row)
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
}

# Five files of 130 s of modulated pink noise, DIR/1.mp3 .. DIR/5.mp3 (192 kbit/s),
# listed in the array `files`.
make_rotation() {
  local dir=$1 i
  files=()
  for i in 1 2 3 4 5; do
    sox -q -n -r 44100 -c 2 -b 16 "$dir/$i.wav" synth 130 pinknoise synth sine amod 0.$i vol 0.5
    lame --quiet -b 192 "$dir/$i.wav" "$dir/$i.mp3"
    rm "$dir/$i.wav"
    files+=("$dir/$i.mp3")
  done
}
