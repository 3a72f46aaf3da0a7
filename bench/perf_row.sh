# Sourced by the benchmark scripts: perf_row NAME ROW writes ROW (a markdown
# table row whose first cell is NAME) into docs/PERFORMANCE.md, replacing the
# row of that name if there is one.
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
