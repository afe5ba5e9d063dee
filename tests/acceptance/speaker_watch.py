"""When speech played into the speakers really ended, heard from the speakers
themselves.

The meeting app knows when it handed its last sample to its player, but the
player and the sound server still hold up to a few hundred milliseconds of
audio then, and a synthesised question ends in silence of its own. Timing
answers from that moment would charge the product for audio it had not yet
heard, or credit it with silence it had. This records the speakers' monitor
in small fragments and notes the wall-clock time of the last loud sample.
"""

import array
import os
import subprocess
import threading
import time

import processes

RATE = 16000
# Small fragments time the end finely, but a monitor's latency request also
# sets how finely the sink renders for every stream, the product's included:
# 30 ms is what a meeting app itself tends to ask for.
LATENCY_MS = 30
LOUD = 300  # peak of a 16-bit sample; the synthesised voice peaks in the thousands


class SpeakerWatch:
    def __init__(self, device):
        self._process = subprocess.Popen(
            ["parec", f"--device={device}", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", f"--latency-msec={LATENCY_MS}", "--client-name=Acceptance speaker watch"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lock = threading.Condition()
        self._last_loud = None  # wall clock of the newest loud sample
        self._heard_at = None  # wall clock of the newest fragment
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        fd = self._process.stdout.fileno()
        pending = b""
        while True:
            # Whatever one fragment brought, at once: its last sample is the
            # one heard when it arrived.
            data = os.read(fd, 65536)
            if not data:
                return
            arrived = time.time()
            data, pending = pending + data, b""
            if len(data) % 2:
                data, pending = data[:-1], data[-1:]
            samples = array.array("h", data)
            last = next((i for i in range(len(samples) - 1, -1, -1)
                         if abs(samples[i]) >= LOUD), None)
            with self._lock:
                if last is not None:
                    self._last_loud = arrived - (len(samples) - 1 - last) / RATE
                self._heard_at = arrived
                self._lock.notify_all()

    def end_of_speech(self, after, quiet, timeout):
        """The wall-clock time of the last loud sample heard after `after`,
        once `quiet` seconds of silence have followed it; None on time-out."""
        deadline = time.monotonic() + timeout

        def ended():
            return (self._last_loud is not None and self._last_loud > after
                    and self._heard_at - self._last_loud >= quiet)

        with self._lock:
            while not ended():
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)
            return self._last_loud

    def stop(self):
        processes.stop(self._process)
        self._thread.join(timeout=5)
