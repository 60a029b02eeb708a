#!/usr/bin/env bash
# The navigator window on the sample map under Xvfb: what it costs while it
# sits idle (GPS stopped, no pen held) and how much memory it takes.
#
#   bench/window_idle.sh BUILD_DIR [SECONDS] [WxH] [NAVIGATOR OPTIONS...]
#
# Prints one JSON line: the CPU time the process used over SECONDS (default
# 20) as a share of one core, its context switches per second (every
# wake-up of any of its threads counts), and its peak resident memory. The
# reference of the CPU figures is the machine itself: an idle process
# sleeping in one wait shows 0 % and 0 switches a second. The resident
# memory at the end is split into its anonymous part (the heap and the map
# image), its file part (the program and its libraries) and its shared part
# (the window's X shared-memory surface). The reference of the memory figure
# is an SDL window of the screen's size alone (bench_window_ref of the
# benchmark build, TORVANEL_BENCH=ON; another copy of it may be named by
# WINDOW_REF), run on the same X server after the navigator; without it the
# reference's fields are null. The screen is WxH (default 1280x1024); the
# options go to the navigator: --fullscreen makes the window cover the
# screen, --gps file:LOG replays a log at its pace (the window wakes for each
# line's time).
set -euo pipefail
build=${1:?build directory}
secs=${2:-20}
size=${3:-1280x1024}
shift $(($# < 3 ? $# : 3))
opts=("$@")
full=""
for o in "${opts[@]}"; do [ "$o" = "--fullscreen" ] && full=1; done
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/torvanel
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" >&2; exit 0; }

. "$top/bench/xvfb_window.sh"
work=$(mktemp -d)
trap window_cleanup EXIT
start_xvfb 90 "$size"

# The sample is copied: the window may write its cache back.
cp -r "$top/data/sample" "$work/map"
DISPLAY=":$disp" XDG_RUNTIME_DIR="$work" SDL_VIDEODRIVER=x11 "$bin" --config-dir "$work/cfg/" --data-dir "$work/map/" \
    --log-dir "$work/log/" "${opts[@]}" >"$work/app.log" 2>&1 &
app=$!
# Let it open, draw its first frame and settle.
sleep 3
kill -0 "$app" 2>/dev/null || { echo "the window did not start:" >&2; cat "$work/app.log" >&2; exit 1; }

hz=$(getconf CLK_TCK)
c0=$(cpu "$app")
s0=$(switches "$app")
t0=$(date +%s.%N)
sleep "$secs"
c1=$(cpu "$app")
s1=$(switches "$app")
t1=$(date +%s.%N)
threads=$(ls /proc/"$app"/task | wc -l)
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$app/status")
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")
anon=$(awk '/^RssAnon/ {print $2}' "/proc/$app/status")
file=$(awk '/^RssFile/ {print $2}' "/proc/$app/status")
shmem=$(awk '/^RssShmem/ {print $2}' "/proc/$app/status")
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=""

# The reference on the same screen, given the same time to settle.
ref=${WINDOW_REF:-$build/bench/bench_window_ref}
ref_hwm=""
if [ -x "$ref" ]; then
    DISPLAY=":$disp" XDG_RUNTIME_DIR="$work" SDL_VIDEODRIVER=x11 "$ref" >"$work/ref.log" 2>&1 &
    app=$!
    sleep 3
    kill -0 "$app" 2>/dev/null && ref_hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$app/status")
fi
awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v hwm="$hwm" \
    -v rss="$rss" -v th="$threads" -v size="$size" -v full="$full" -v opts="${opts[*]}" -v anon="$anon" \
    -v file="$file" -v shmem="$shmem" -v ref_hwm="$ref_hwm" 'BEGIN {
    t = t1 - t0
    printf "{\"screen\":\"%s\",\"options\":\"%s\",\"fullscreen\":%d,\"seconds\":%.1f,\"cpu_percent_of_core\":%.2f,", size, opts, full + 0, t, 100 * (c1 - c0) / hz / t
    printf "\"wakeups_per_second\":%.2f,\"threads\":%d,\"peak_rss_mb\":%.1f,\"rss_mb\":%.1f,", (s1 - s0) / t, th, hwm / 1024, rss / 1024
    printf "\"rss_anon_mb\":%.1f,\"rss_file_mb\":%.1f,\"rss_shmem_mb\":%.1f,", anon / 1024, file / 1024, shmem / 1024
    if (ref_hwm != "")
        printf "\"reference_peak_rss_mb\":%.1f,\"peak_over_reference_mb\":%.1f,", ref_hwm / 1024, (hwm - ref_hwm) / 1024
    else
        printf "\"reference_peak_rss_mb\":null,\"peak_over_reference_mb\":null,"
    printf "\"reference\":\"an idle process: 0 %% of a core, 0 wake-ups a second; memory: an SDL window of the screen alone\"}\n"
}'
