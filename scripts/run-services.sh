#!/usr/bin/env bash
# What scripts/run.sh needs from the desktop it runs on, checked and never
# changed: a PulseAudio-protocol sound server (PulseAudio or pipewire-pulse)
# and a display. Nothing is loaded into the user's sound server. Only when
# there is no display at all (no X, no Wayland) does it start a private Xvfb,
# and then it says that the window is on a virtual display. Prints the
# environment to use, for eval; VELQUOR_RUN_XVFB_PID names the Xvfb to end,
# if one was started.
set -euo pipefail

if ! command -v pactl >/dev/null; then
    echo "run: pactl is missing; install the package pulseaudio-utils" >&2
    exit 1
fi
# The user's own server is asked, at most for a few seconds.
if ! timeout 5 pactl info >/dev/null 2>&1; then
    cat >&2 <<'TEXT'
run: no PulseAudio-protocol sound server answers ("pactl info" failed).
Velquor hears the meeting and your microphone through the desktop's sound
server. Every Debian desktop has one: PulseAudio, or PipeWire with
pipewire-pulse. Start yours (systemctl --user start pipewire-pulse, or
pulseaudio --start), or install one (sudo apt install pipewire-pulse
wireplumber, or sudo apt install pulseaudio), log in again and retry.
TEXT
    exit 1
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    echo "export VELQUOR_RUN_XVFB_PID=''"
    exit 0
fi
if ! command -v Xvfb >/dev/null; then
    echo "run: there is no display (DISPLAY and WAYLAND_DISPLAY are empty), and Xvfb," >&2
    echo "which would give one, is not installed (sudo apt install xvfb)." >&2
    exit 1
fi
# Xvfb picks a free display number itself and writes it to the pipe once it
# accepts connections, so no guessed number and no guessed delay.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
number=""
read -r -t 20 number <"$fifo" || true
rm -f "$fifo"
if [[ -z "$number" ]]; then
    kill "$xvfb" 2>/dev/null || true
    echo "run: the virtual display (Xvfb) did not start" >&2
    exit 1
fi
echo "run: there is no display; Velquor's window is on the virtual display :$number" \
    "(Xvfb), which nothing shows on a screen." >&2
echo "export DISPLAY=':$number' VELQUOR_RUN_XVFB_PID='$xvfb'"
