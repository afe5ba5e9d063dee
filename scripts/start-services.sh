#!/usr/bin/env bash
# Starts the services that the tests talk to, when they are not running yet:
# a PulseAudio daemon with a null sink (a stand-in meeting output) and a
# virtual X display. Prints the environment to use, for eval.
set -euo pipefail

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/velquor-runtime-$(id -u)}"
# VELQUOR_SOUND_SERVER=pipewire: PipeWire with its PulseAudio server and
# WirePlumber instead of PulseAudio, in a runtime folder of their own (both
# servers listen on $XDG_RUNTIME_DIR/pulse/native), for the capture tests.
sound_server="${VELQUOR_SOUND_SERVER:-pulseaudio}"
[[ "$sound_server" == pipewire ]] && export XDG_RUNTIME_DIR="/tmp/velquor-pipewire-$(id -u)"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

if ! pactl info >/dev/null 2>&1; then
    if [[ "$sound_server" == pipewire ]]; then
        bash "$(dirname "${BASH_SOURCE[0]}")/start-pipewire.sh" >&2
    else
        pulseaudio -D --exit-idle-time=-1 --system=false --disallow-exit >/dev/null 2>&1 || true
        for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    fi
fi
if pactl info >/dev/null 2>&1 && ! pactl list short sinks | grep velquor_meeting >/dev/null; then
    pactl load-module module-null-sink sink_name=velquor_meeting \
        sink_properties=device.description=VelquorMeeting >/dev/null
fi

# A second null sink whose monitor stands in for a microphone in the host's tests.
if pactl info >/dev/null 2>&1 && ! pactl list short sinks | grep velquor_microphone >/dev/null; then
    pactl load-module module-null-sink sink_name=velquor_microphone \
        sink_properties=device.description=VelquorMicrophone >/dev/null
fi

# The display without a window manager that the widget and audio-source tests
# share. The window tests (host_windows_tests) start a private display with
# openbox and trayer of their own in each test process: a window manager here
# would change what the other tests see, and its state would carry over.
display="${VELQUOR_TEST_DISPLAY:-:97}"
# A socket left by an Xvfb that was killed says nothing: ask the display itself.
if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
    rm -f "/tmp/.X11-unix/X${display#:}" "/tmp/.X${display#:}-lock"
    (Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &)
    for _ in $(seq 1 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
fi
# A PostgreSQL 15 for the server's store tests, in a folder of its own and
# reachable only through its Unix socket there. It cannot run as root, so a
# root caller runs it as nobody. The tests create a database of their own in it.
pg_url="$(bash "$(dirname "${BASH_SOURCE[0]}")/start-postgres.sh" || true)"

echo "export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' VELQUOR_TEST_DISPLAY='$display' VELQUOR_TEST_POSTGRES='$pg_url' VELQUOR_SOUND_SERVER='$sound_server'"
