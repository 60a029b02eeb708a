# The pieces the window benchmarks share, sourced by them: a virtual X server
# on a display nobody uses, the CPU time and context switches of a
# process read from /proc, and the clean-up at exit. Expects $work (a scratch
# directory, which window_cleanup removes) and sets $xvfb and $disp.

# Starts Xvfb with the screen WxH on a free display from $1 up.
start_xvfb() {
    local from=$1 size=$2
    disp=""
    for n in $(seq "$from" $((from + 50))); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=$n; break; fi
    done
    [ -n "$disp" ] || { echo "no free display" >&2; exit 1; }
    Xvfb ":$disp" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done
}

# CPU ticks (user + system) of the process $1, and the context switches of all its threads.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print n}'
}

# Stops the window ($app), a feed ($feed) and the X server, and removes
# $work: for trap ... EXIT.
window_cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${feed:-}" ] && kill "$feed" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
