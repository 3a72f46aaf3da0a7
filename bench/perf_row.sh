# Sourced by the benchmark scripts: perf_row NAME ROW writes ROW (a markdown
# table row whose first cell is NAME) into docs/PERFORMANCE.md, replacing the
# row of that name if there is one; make_rotation DIR makes the rotation the
# render benchmarks play.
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
