#!/usr/bin/env bash
# Starts PipeWire, WirePlumber and pipewire-pulse for the folder
# $XDG_RUNTIME_DIR, detached, with a D-Bus session bus of their own
# (WirePlumber wants one), and waits until the PulseAudio server answers. The
# process ids go to $XDG_RUNTIME_DIR/pids, for whoever ends them. Called by
# start-services.sh and by the capture tests' private sound servers.
set -euo pipefail
: "${XDG_RUNTIME_DIR:?}"
bus="$XDG_RUNTIME_DIR/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
unset PULSE_SERVER PIPEWIRE_REMOTE
log="$XDG_RUNTIME_DIR/pipewire.log"
setsid dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
    >>"$log" 2>&1 </dev/null &
echo $! >"$XDG_RUNTIME_DIR/pids"
for _ in $(seq 1 100); do [[ -S "$bus" ]] && break; sleep 0.1; done
for program in pipewire wireplumber pipewire-pulse; do
    setsid "$program" >>"$log" 2>&1 </dev/null &
    echo $! >>"$XDG_RUNTIME_DIR/pids"
done
deadline=$((SECONDS + 20))
until pactl info 2>/dev/null | grep -q '^Server Name: .*PipeWire'; do
    if ((SECONDS > deadline)); then
        echo "start-pipewire: the PulseAudio server of PipeWire did not answer; see $log" >&2
        exit 1
    fi
    sleep 0.1
done
