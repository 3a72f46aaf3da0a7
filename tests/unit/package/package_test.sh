#!/usr/bin/env bash
# Builds the package with scripts/package from the programs in BIN, then checks
# it as a user's machine would: its files, its control fields, lintian (run by
# the script, which fails on an error), and the programs run from the unpacked
# package, away from the source tree: --help, and serve mode answering the page.
# usage: package_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
source_dir=$1
bin=$2
work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
version=$(sed -n 's/^project(lumora-music VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
deb=$work/out/lumora-music_${version}_$(dpkg --print-architecture).deb
if ! printed=$("$source_dir/scripts/package" --binaries "$bin" --out "$work/out" 2>"$work/package.err"); then
  cat "$work/package.err" >&2
  echo "FAIL: scripts/package failed" >&2
  exit 1
fi
[[ $printed == "$deb" ]] || fail "the script printed '$printed', not the package's path $deb"
grep -q '^E: ' "$work/package.err" && fail "lintian errors: $(grep '^E: ' "$work/package.err")"

# The files, exactly.
expected="./usr/bin/lumora-music
./usr/bin/lumora-tool
./usr/share/applications/com.lumora.music.desktop
./usr/share/doc/lumora-music/changelog.gz
./usr/share/doc/lumora-music/copyright
./usr/share/icons/hicolor/128x128/apps/com.lumora.music.png
./usr/share/icons/hicolor/16x16/apps/com.lumora.music.png
./usr/share/icons/hicolor/256x256/apps/com.lumora.music.png
./usr/share/icons/hicolor/32x32/apps/com.lumora.music.png
./usr/share/icons/hicolor/48x48/apps/com.lumora.music.png
./usr/share/icons/hicolor/scalable/apps/com.lumora.music.svg
./usr/share/man/man1/lumora-music.1.gz
./usr/share/man/man1/lumora-tool.1.gz
./usr/share/metainfo/com.lumora.music.metainfo.xml"
listing=$(dpkg-deb -c "$deb")
files=$(awk '{ print $6 }' <<<"$listing" | grep -v '/$' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "the package holds:
$files"
awk '$2 != "root/root" { bad = 1 } END { exit bad }' <<<"$listing" || fail "a file is not owned by root"
[[ $(grep -cE '^-rwxr-xr-x .* \./usr/bin/lumora-(music|tool)$' <<<"$listing") == 2 ]] ||
  fail "the programs are not mode 0755"
[[ $(grep -c '^-rw-r--r-- ' <<<"$listing") == $(($(wc -l <<<"$expected") - 2)) ]] || fail "the other files are not mode 0644"

# The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == lumora-music ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ $(field Depends) == *libc6* && $(field Depends) == *libwebkit2gtk-4.1-0* ]] ||
  fail "Depends is '$(field Depends)'"
[[ -n $(field Description) ]] || fail "no Description"

# Unpacked into a root of its own, run from elsewhere than the source tree.
root=$work/root
dpkg-deb -x "$deb" "$root"
for program in lumora-music lumora-tool; do
  readelf -S "$root/usr/bin/$program" | grep -qE '\.(symtab|comment|debug_info)' && fail "$program is not stripped"
done
cd "$work"
help=$("$root/usr/bin/lumora-music" --help) || fail "lumora-music --help failed"
[[ $help == "usage: lumora-music "* ]] || fail "lumora-music --help printed: $help"
"$root/usr/bin/lumora-tool" --help >/dev/null || fail "lumora-tool --help failed"
grep -q '^Exec=lumora-music$' "$root/usr/share/applications/com.lumora.music.desktop" || fail "the menu entry's Exec"
man_page=$(zcat "$root/usr/share/man/man1/lumora-music.1.gz")
[[ $man_page == *'\-\-autostart'* ]] || fail "the manual page lacks --autostart"

LUMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy DISPLAY= WAYLAND_DISPLAY= \
  "$root/usr/bin/lumora-music" --serve 0 --api-url http://127.0.0.1:9 >"$work/serve.out" 2>"$work/serve.err" &
server=$!
url=
for _ in $(seq 1 300); do
  url=$(sed -n 's/^url=//p' "$work/serve.out")
  [[ -n $url ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $url ]]; then
  fail "serve mode printed no address: $(cat "$work/serve.err")"
else
  page=$(curl -sS --max-time 30 -c "$work/cookies" "$url") || fail "serve mode did not answer $url"
  [[ $page == *"<title>lumora-music</title>"* ]] || fail "serve mode answered: ${page:0:200}"
  script=$(grep -o 'src="/assets/[^"]*\.js"' <<<"$page" | head -n 1 | cut -d'"' -f2)
  [[ -n $script ]] && curl -sSf --max-time 30 -b "$work/cookies" -o /dev/null "${url%%/\?*}$script" ||
    fail "the page's script '$script' is not served"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the package $deb passes"
