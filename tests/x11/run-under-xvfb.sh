#!/usr/bin/env bash
# Runs a program under a virtual X server of its own with a window manager (openbox), as an
# operator's desktop would run the station, so that real X input (xdotool) reaches it.
#   run-under-xvfb.sh WIDTHxHEIGHT PROGRAM [ARGUMENTS...]
# The server takes a free display number itself; both are ended when the program ends.
set -euo pipefail
screen=$1
shift

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "run-under-xvfb: gave up waiting for: $*" >&2
            return 1
        fi
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
wait_for 20 xdpyinfo

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is up once it names itself on the root window.
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

export QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORMTHEME=
"$@"
