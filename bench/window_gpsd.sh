#!/usr/bin/env bash
# The navigator window fed by a flooding gpsd (bench/fake_gpsd.py) under
# Xvfb: does it keep up, and what does it cost?
#
#   bench/window_gpsd.sh BUILD_DIR [SECONDS] [LINES_PER_SECOND] [FIXES_PER_SECOND]
#
# Prints one JSON line: the lines the fake gpsd sent and the lines the window
# took (its NMEA log holds every line it parsed) over SECONDS (default 20)
# at LINES_PER_SECOND (default 2000) with FIXES_PER_SECOND fixes among
# them (default 10), the lag at the end in lines and in
# seconds of the feed, the CPU time as a share of one core, the context
# switches a second and the peak resident memory. The reference is the feed
# itself: keeping up means a lag that stays within the window's 40 ms gap
# between two reads of a device that keeps sending (plus one 10 ms batch).
set -euo pipefail
build=${1:?build directory}
secs=${2:-20}
rate=${3:-2000}
fixes=${4:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/torvanel
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" >&2; exit 0; }

. "$top/bench/xvfb_window.sh"
work=$(mktemp -d)
trap window_cleanup EXIT
start_xvfb 141 1280x1024

python3 "$top/bench/fake_gpsd.py" "$work/port" "$work/sent" "$rate" "$fixes" &
feed=$!
for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

cp -r "$top/data/sample" "$work/map"
mkdir -p "$work/log"
DISPLAY=":$disp" XDG_RUNTIME_DIR="$work" SDL_VIDEODRIVER=x11 "$bin" --config-dir "$work/cfg/" --data-dir "$work/map/" \
    --log-dir "$work/log/" --gps "gpsd:127.0.0.1:$port" >"$work/app.log" 2>&1 &
app=$!
sleep 3
kill -0 "$app" 2>/dev/null || { echo "the window did not start:" >&2; cat "$work/app.log" >&2; exit 1; }

taken() { cat "$work"/log/*.nmea 2>/dev/null | tr -d '\r' | grep -c '^\$' || true; }
hz=$(getconf CLK_TCK)
c0=$(cpu "$app")
s0=$(switches "$app")
n0=$(cat "$work/sent")
k0=$(taken)
t0=$(date +%s.%N)
sleep "$secs"
c1=$(cpu "$app")
s1=$(switches "$app")
t1=$(date +%s.%N)
k1=$(taken)
n1=$(cat "$work/sent")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$app/status")
awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v hwm="$hwm" \
    -v n0="$n0" -v n1="$n1" -v k0="$k0" -v k1="$k1" -v rate="$rate" -v fixes="$fixes" 'BEGIN {
    t = t1 - t0
    printf "{\"feed_lines_per_second\":%d,\"fixes_per_second\":%d,\"seconds\":%.1f,\"lines_sent\":%d,\"lines_taken\":%d,", rate, fixes, t, n1 - n0, k1 - k0
    printf "\"taken_per_second\":%.0f,\"lag_lines_at_end\":%d,\"lag_seconds_at_end\":%.3f,", (k1 - k0) / t, n1 - k1, (n1 - k1) / rate
    printf "\"cpu_percent_of_core\":%.2f,\"wakeups_per_second\":%.2f,\"peak_rss_mb\":%.1f,", 100 * (c1 - c0) / hz / t, (s1 - s0) / t, hwm / 1024
    printf "\"reference\":\"the feed: keeping up is a lag of at most 50 ms of it (%d lines), not growing\"}\n", rate / 20
}'
