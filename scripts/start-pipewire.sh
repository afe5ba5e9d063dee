#!/usr/bin/env bash
# Starts PipeWire, WirePlumber and pipewire-pulse for the folder
# $XDG_RUNTIME_DIR, detached, with a D-Bus session bus of their own
# (WirePlumber wants one), and waits until the PulseAudio server answers and
# WirePlumber has published the default devices. The process ids go to
# $XDG_RUNTIME_DIR/pids, for whoever ends them. Called by start-services.sh and
# by the capture tests' private sound servers.
set -euo pipefail
: "${XDG_RUNTIME_DIR:?}"
bus="$XDG_RUNTIME_DIR/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
unset PULSE_SERVER PIPEWIRE_REMOTE
# WirePlumber remembers default devices and where each application's streams
# went; a server started for a test must not inherit that from the one before.
export XDG_STATE_HOME="$XDG_RUNTIME_DIR/state"
log="$XDG_RUNTIME_DIR/pipewire.log"
setsid dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
    >>"$log" 2>&1 </dev/null &
echo $! >"$XDG_RUNTIME_DIR/pids"
for _ in $(seq 1 100); do [[ -S "$bus" ]] && break; sleep 0.1; done
started() {
    setsid "$1" >>"$log" 2>&1 </dev/null &
    echo $! >>"$XDG_RUNTIME_DIR/pids"
}
deadline=$((SECONDS + 20))
# Waits until the command succeeds, or gives up with the reason when the
# start's deadline has passed.
awaited() {
    local reason="$1"
    shift
    until "$@"; do
        if ((SECONDS > deadline)); then
            echo "start-pipewire: $reason; see $log" >&2
            exit 1
        fi
        sleep 0.05
    done
}
# The answers are read whole: with pipefail, grep -q leaving early would fail
# the pipeline whenever the writer still had lines to write.
listening() { [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]]; }
pulse_answers() { [[ "$(pactl info 2>/dev/null)" == *"Server Name: PulseAudio (on PipeWire"* ]]; }
defaults_published() { [[ "$(pw-metadata -n default 2>/dev/null)" == *'Found "default"'* ]]; }

# WirePlumber gives up at once when PipeWire is not listening yet, so the
# others start only once its socket is there.
started pipewire
awaited "PipeWire did not listen" listening
started wireplumber
started pipewire-pulse
awaited "the PulseAudio server of PipeWire did not answer" pulse_answers
# Until WirePlumber publishes its "default" metadata, pipewire-pulse answers
# "Not supported" to set-default-sink, and it may come after the PulseAudio
# server answers.
awaited "WirePlumber did not publish the default devices" defaults_published
