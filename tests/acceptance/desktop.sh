#!/usr/bin/env bash
# Starts what a user's desktop has, privately for one run, then runs the given
# command inside it: an X display with a window manager, a compositing manager
# and a system tray, a D-Bus session bus with the accessibility bus, and a sound
# server whose speakers and microphone are null devices we can play into.
# Everything lives under one temporary folder and is stopped when the command
# ends.
#
#   desktop.sh WORKDIR COMMAND...
set -euo pipefail
work="$1"; shift
mkdir -p "$work"
work="$(cd "$work" && pwd)"

export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER WAYLAND_DISPLAY SESSION_MANAGER

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    pulseaudio --kill 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
    local deadline=$((SECONDS + $1)) what="$2"; shift 2
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then echo "desktop: $what did not come up" >&2; return 1; fi
        sleep 0.1
    done
}

# The X server picks a display number nobody uses and tells us through a pipe
# once it accepts connections, so parallel runs and stale lock files of
# earlier ones cannot make two desktops share a display. -noreset: by default
# the server resets when its last client leaves, and the window manager,
# connecting just after our readiness probe left, was refused.
exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 20 "Xvfb" grep -q '[0-9]' "$work/display"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
wait_for 20 "the display $DISPLAY" xdpyinfo

eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 "the window manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    >"$work/trayer.log" 2>&1 &
pids+=($!)

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=desktop_speakers sink_properties=device.description=Speakers" \
    --load="module-null-sink sink_name=desktop_microphone sink_properties=device.description=MicrophoneLine" \
    --log-target="file:$work/pulse.log" >/dev/null 2>&1
wait_for 20 "the sound server" pactl info
pactl set-default-sink desktop_speakers
pactl set-default-source desktop_microphone.monitor

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
"$@"
