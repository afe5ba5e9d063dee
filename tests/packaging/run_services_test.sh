#!/usr/bin/env bash
# scripts/run.sh's service start (scripts/run-services.sh) against a private
# PulseAudio that stands for the user's own: whatever the display, it loads no
# module and adds no sink; without any display it starts a private Xvfb and
# says so; without a sound server it fails and tells how to get one.
#   bash run_services_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
services="$source_dir/scripts/run-services.sh"
work="$(mktemp -d)"
daemon=""
ended() {
    [[ -z "$daemon" ]] || kill "$daemon" 2>/dev/null || true
    [[ -z "$daemon" ]] || wait "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap ended EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The user's sound server, with one output of its own, reached the way a
# desktop session reaches it: through $XDG_RUNTIME_DIR/pulse/native.
export XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse"
export PULSE_STATE_PATH="$work/state" HOME="$work/home"
unset PULSE_SERVER
mkdir -p "$XDG_RUNTIME_DIR/pulse" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no \
    "--load=module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
    "--load=module-null-sink sink_name=speakers" >"$work/pulseaudio.log" 2>&1 &
daemon=$!
for _ in $(seq 1 200); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$daemon" 2>/dev/null || { cat "$work/pulseaudio.log" >&2; exit 1; }
    sleep 0.1
done
pactl info >/dev/null || { echo "the private sound server did not come up" >&2; exit 1; }
modules_before="$(pactl list short modules)"
sinks_before="$(pactl list short sinks)"

# Each case: its display variables, then what must hold afterwards.
for display_case in "x11|:0|" "wayland||wayland-0" "none||"; do
    IFS='|' read -r name display wayland <<<"$display_case"
    output="$(DISPLAY="$display" WAYLAND_DISPLAY="$wayland" bash "$services" 2>"$work/err")" ||
        { fail "$name: run-services failed: $(cat "$work/err")"; continue; }
    VELQUOR_RUN_XVFB_PID=""
    eval "$output"
    if [[ "$name" == none ]]; then
        [[ -n "$VELQUOR_RUN_XVFB_PID" ]] || fail "none: no virtual display was started"
        grep -q "virtual display" "$work/err" || fail "none: it did not say the window is on a virtual display"
        xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 || fail "none: the virtual display $DISPLAY does not answer"
        kill "$VELQUOR_RUN_XVFB_PID" 2>/dev/null || true
    else
        [[ -z "$VELQUOR_RUN_XVFB_PID" ]] || { fail "$name: a virtual display was started beside the desktop's"; kill "$VELQUOR_RUN_XVFB_PID"; }
    fi
    [[ "$(pactl list short modules)" == "$modules_before" ]] || fail "$name: modules changed in the user's sound server"
    [[ "$(pactl list short sinks)" == "$sinks_before" ]] || fail "$name: sinks changed in the user's sound server"
done

# No sound server at all: a clear failure that names both servers.
mkdir -p "$work/empty" && chmod 700 "$work/empty"
if XDG_RUNTIME_DIR="$work/empty" PULSE_RUNTIME_PATH="$work/empty/pulse" DISPLAY=:0 bash "$services" >/dev/null 2>"$work/err"; then
    fail "no server: run-services succeeded without a sound server"
fi
grep -q "pipewire-pulse" "$work/err" && grep -q "pulseaudio" "$work/err" ||
    fail "no server: the message does not say how to get one: $(cat "$work/err")"

# And run.sh itself never reaches for the test services.
if grep -E 'start-services|load-module|start-postgres' "$source_dir/scripts/run.sh" >/dev/null; then
    fail "run.sh calls a test service"
fi
[[ $failures -eq 0 ]] && echo "run-services: all cases passed"
exit $((failures > 0))
