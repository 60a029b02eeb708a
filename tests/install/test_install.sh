#!/usr/bin/env bash
# The installed program: `cmake --install` into a temporary prefix with a
# space in its name; the installed binary run on the installed sample (found
# by its own prefix); the desktop entry, the manual page against the help,
# the bash completion, bad prefixes and directories; the Debian package built
# with cpack and listed with dpkg-deb.
# Usage: test_install.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/torvanel install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}
# Each check runs with its own empty home, so no user settings leak in.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME DISPLAY WAYLAND_DISPLAY
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== cmake --install into a prefix with a space"
prefix="$tmp/pre fix/usr"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
bin="$prefix/bin/torvanel"
sample="$prefix/share/torvanel/sample"
for f in bin/torvanel libexec/torvanel/torvanel-draw share/torvanel/sample/mlon187lat223.mapdata share/torvanel/sample/search.mapidx \
    share/torvanel/sample/drive.nmea share/man/man1/torvanel.1 share/applications/torvanel.desktop \
    share/icons/hicolor/48x48/apps/torvanel.png share/icons/hicolor/64x64/apps/torvanel.png \
    share/icons/hicolor/scalable/apps/torvanel.svg share/bash-completion/completions/torvanel; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

echo "== the installed binary on the installed sample"
[ "$("$bin" --version)" = "torvanel $version" ] || fail "--version says: $("$bin" --version)"
out=$("$bin" render --data-dir "$sample" --lon 7.4246 --lat 43.7384 --scale 0.002 -o "$tmp/frame.png") ||
    fail "render of the installed sample failed"
grep -q '"cells":[1-9]' <<<"$out" || fail "render drew no cells: $out"
[ "$(head -c 4 "$tmp/frame.png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "render wrote no PNG file"
out=$("$bin" route --data-dir "$sample" --from 7.4200,43.7350 --to 7.4300,43.7400) || fail "route failed: $out"
grep -q '^{"state":"onway",' <<<"$out" || fail "route on the installed sample: $out"

echo "== torvanel runs the commands that draw nothing without the window and drawing libraries"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
draw="$prefix/libexec/torvanel/torvanel-draw"
[ -x "$draw" ] || fail "not installed: libexec/torvanel/torvanel-draw"
needed "$bin" | grep -qiE 'sdl|cairo|fontconfig|freetype' && fail "torvanel links: $(needed "$bin" | tr '\n' ' ')"
needed "$draw" | grep -q libSDL2 || fail "torvanel-draw does not link SDL2"
needed "$draw" | grep -q libcairo || fail "torvanel-draw does not link Cairo"
mkdir -p "$tmp/alone"
cp "$bin" "$tmp/alone/torvanel"
out=$("$tmp/alone/torvanel" render --lon 7.42 --lat 43.73 --scale 0.002 -o "$tmp/x.png" 2>&1) &&
    fail "render without torvanel-draw succeeded"
grep -q 'cannot find torvanel-draw' <<<"$out" || fail "render without torvanel-draw says: $out"

echo "== the first start copies the sample and its view (found by the prefix)"
# The window runs until it is ended: wait (on a loaded machine, for a while)
# until the copy is there, then end it and see that it was still running.
SDL_VIDEODRIVER=offscreen "$bin" gui 2>"$tmp/gui.err" &
gui=$!
for _ in $(seq 1 300); do
    [ -s "$HOME/.config/torvanel/config.txt" ] && [ -s "$HOME/.local/share/torvanel/map/mlon187lat223.mapdata" ] && break
    kill -0 "$gui" 2>/dev/null || break
    sleep 0.1
done
sleep 0.5
kill -0 "$gui" 2>/dev/null || fail "the window ended by itself: $(cat "$tmp/gui.err")"
kill "$gui"
wait "$gui" || true
cmp -s "$sample/mlon187lat223.mapdata" "$HOME/.local/share/torvanel/map/mlon187lat223.mapdata" ||
    fail "the first start did not copy the sample map"
grep -q '^view_lon=7.42' "$HOME/.config/torvanel/config.txt" || fail "the first start's view is not on the sample"

echo "== the window: its class name and icon, as the desktop entry names them"
cat >"$tmp/window.sh" <<'EOS'
"$1" gui & app=$!
win=$(timeout 60 xdotool search --sync --class torvanel | head -1)
[ -n "$win" ] && xprop -id "$win" WM_CLASS _NET_WM_ICON | head -3
kill "$app"
wait "$app" || true
EOS
timeout 90 xvfb-run -a bash "$tmp/window.sh" "$bin" >"$tmp/window.out" 2>&1 || true
grep -q 'WM_CLASS(STRING) = "torvanel", "torvanel"' "$tmp/window.out" || fail "window class: $(cat "$tmp/window.out")"
grep -q 'Icon (64 x 64)' "$tmp/window.out" || fail "window icon: $(cat "$tmp/window.out")"

echo "== the desktop entry"
desktop-file-validate "$prefix/share/applications/torvanel.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=torvanel gui' "$prefix/share/applications/torvanel.desktop" || fail "Exec is not 'torvanel gui'"
grep -q '^Categories=.*Maps;' "$prefix/share/applications/torvanel.desktop" || fail "no category Maps"

echo "== the manual page: clean, and naming every command and option of the help"
man="$prefix/share/man/man1/torvanel.1"
groff -man -Tutf8 -ww "$man" >/dev/null 2>"$tmp/groff.err"
[ -s "$tmp/groff.err" ] && fail "groff warns: $(cat "$tmp/groff.err")"
sed 's/\\-/-/g; s/\\f[BIR]//g' "$man" >"$tmp/man.txt"
# The command paths, as the completion lists them.
mapfile -t paths < <(sed -n 's/^    "\([a-z0-9 ]*\)") subs=.*/\1/p' "$prefix/share/bash-completion/completions/torvanel")
[ "${#paths[@]}" -gt 10 ] || fail "the completion lists ${#paths[@]} commands"
for p in "${paths[@]}"; do
    # shellcheck disable=SC2086
    h=$("$bin" $p --help) || fail "torvanel $p --help failed"
    # shellcheck disable=SC2086
    [ "$h" = "$("$bin" help $p)" ] || fail "torvanel help $p differs from torvanel $p --help"
    [ -z "$p" ] || grep -qx "\.SS \"$p\"" "$tmp/man.txt" || fail "the manual page has no section for '$p'"
    for opt in $(grep -oE '^  (-[a-z],)?--[a-z-]+' <<<"$h" | sed 's/.*--/--/' | sort -u); do
        grep -qe "$opt" "$tmp/man.txt" || fail "the manual page lacks $opt of '$p'"
    done
done

echo "== the bash completion"
complete_words() {
    # shellcheck disable=SC1090
    (source "$prefix/share/bash-completion/completions/torvanel"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _torvanel
        echo "${COMPREPLY[*]}")
}
[[ " $(complete_words torvanel ro) " == *" route "* ]] || fail "completion of 'ro': $(complete_words torvanel ro)"
[ "$(complete_words torvanel route --tu)" = "--turns" ] || fail "completion of 'route --tu'"
# The value of an option is no command: "tile" here is a directory.
[ "$(complete_words torvanel --data-dir tile tile dump --ce)" = "--cell" ] || fail "completion after a value"

echo "== bad prefixes and directories: one clear line each"
touch "$tmp/file"
if cmake --install "$build" --prefix "$tmp/file/usr" >/dev/null 2>"$tmp/err"; then
    fail "an install under a file succeeded"
fi
grep -q 'cannot install into' "$tmp/err" || fail "install under a file says: $(cat "$tmp/err")"
"$bin" render --data-dir "$tmp/none" --lon 7.42 --lat 43.73 --scale 0.002 -o "$tmp/x.png" 2>"$tmp/err" &&
    fail "render without data succeeded"
grep -q 'no map data directory' "$tmp/err" || fail "render without data says: $(cat "$tmp/err")"
# No font: the font file hidden in a mount namespace of its own (where one can be made).
font=/usr/share/fonts/truetype/dejavu
mkdir -p "$tmp/nofont"
if unshare -m true 2>/dev/null; then
    # fontconfig keeps what it resolved the fallback face with for the life of
    # the process: not ours to free, so a sanitizer build does not count it.
    out=$(ASAN_OPTIONS=detect_leaks=0 unshare -m sh -c 'mount --bind "$1" "$2" && exec "$3" render --data-dir "$4" --lon 7.4246 --lat 43.7384 \
        --scale 0.002 -o "$5"' sh "$tmp/nofont" "$font" "$bin" "$sample" "$tmp/nofont.png" 2>&1) ||
        fail "render without the font failed: $out"
    grep -q 'DejaVuSans.ttf is missing (Debian package fonts-dejavu-core)' <<<"$out" || fail "no font says: $out"
else
    echo "(no mount namespace: the missing font is not tried)"
fi
# As an ordinary user (root may read and write anything).
chmod 755 "$tmp"
if command -v setpriv >/dev/null && setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$bin" 2>/dev/null; then
    as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$tmp/nobody" "$@"; }
    mkdir -p "$tmp/nobody" "$tmp/locked" "$tmp/rootonly"
    chmod 777 "$tmp/nobody"
    chmod 700 "$tmp/locked"
    chmod 755 "$tmp/rootonly"
    out=$(as_nobody "$bin" route --data-dir "$tmp/locked" --from 7.42,43.735 --to 7.43,43.74 2>&1) &&
        fail "route on an unreadable data directory succeeded"
    grep -q 'cannot read the map data directory' <<<"$out" || fail "unreadable --data-dir says: $out"
    # The build directory must be readable by that user too (a clone under a
    # private directory is not: then cmake cannot read its own install script).
    if as_nobody test -r "$build/cmake_install.cmake" 2>/dev/null; then
        out=$(as_nobody cmake --install "$build" --prefix "$tmp/rootonly/usr" 2>&1) &&
            fail "an install into an unwritable prefix succeeded"
        grep -q 'cannot install into' <<<"$out" || fail "unwritable prefix says: $out"
    else
        echo "(the build directory is not readable by an unprivileged user: the unwritable prefix is not tried)"
    fi
else
    echo "(no unprivileged user to run as: the unreadable directory and the unwritable prefix are not tried)"
fi

echo "== the Debian package"
deb="torvanel_${version}_$(dpkg --print-architecture).deb"
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log") || fail "cpack: $(tail -5 "$tmp/cpack.log")"
if [ -f "$tmp/pkg/$deb" ]; then
    dpkg-deb -c "$tmp/pkg/$deb" >"$tmp/contents"
    for f in ./usr/bin/torvanel ./usr/libexec/torvanel/torvanel-draw ./usr/share/torvanel/sample/mlon187lat223.mapdata ./usr/share/man/man1/torvanel.1 \
        ./usr/share/applications/torvanel.desktop ./usr/share/icons/hicolor/scalable/apps/torvanel.svg; do
        grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
    done
    depends=$(dpkg-deb -f "$tmp/pkg/$deb" Depends)
    for d in libsdl2-2.0-0 libcairo2 libc6 fonts-dejavu-core; do
        [[ "$depends" == *"$d"* ]] || fail "the package does not depend on $d: $depends"
    done
    dpkg-deb -I "$tmp/pkg/$deb" | grep -q '^ Package: torvanel$' || fail "dpkg-deb -I names no package"
else
    fail "cpack made no $deb: $(ls "$tmp/pkg")"
fi

if [ "$fails" -ne 0 ]; then
    echo "$fails failed" >&2
    exit 1
fi
echo "all install checks passed"
