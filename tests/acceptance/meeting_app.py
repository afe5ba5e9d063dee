#!/usr/bin/python3
"""A stand-in meeting application: one long-lived playback stream into the
desktop's speakers, named like the meeting app, that plays silence until told
to play a recording, just as a call keeps its stream open between speakers.

Reads commands from standard input, one a line: "play FILE.wav" (16 kHz mono
16-bit) or "quit". Prints "played FILE SECONDS" when the last sample of a
recording has been handed to the sound server, SECONDS being the wall clock.
"""
import fcntl
import os
import subprocess
import sys
import threading
import time
import wave

RATE = 16000
CHUNK = RATE // 50  # 20 ms
SILENCE = b"\0\0" * CHUNK


def main():
    name, binary, device = sys.argv[1], sys.argv[2], sys.argv[3]
    player = subprocess.Popen(
        ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
         f"--device={device}", "--latency-msec=60",
         f"--property=application.name={name}",
         f"--property=application.process.binary={binary}",
         f"--client-name={name}", f"--stream-name={name} call"],
        stdin=subprocess.PIPE)
    # A pipe holds 64 KiB, two seconds of this audio: if the player fell
    # behind (a slow start, an underrun under load) this writer would run up
    # to that far ahead of what the speakers play and report a recording as
    # played long before it was heard. The smallest pipe keeps it honest.
    fcntl.fcntl(player.stdin.fileno(), fcntl.F_SETPIPE_SZ, 4096)
    queue, lock, stop = [], threading.Lock(), threading.Event()

    def commands():
        for line in sys.stdin:
            words = line.split(maxsplit=1)
            if words and words[0] == "play":
                with wave.open(words[1].strip(), "rb") as w:
                    data = w.readframes(w.getnframes())
                with lock:
                    queue.append((words[1].strip(), data))
            elif words and words[0] == "quit":
                break
        stop.set()

    threading.Thread(target=commands, daemon=True).start()
    start = time.monotonic()
    written = 0  # samples; the writer keeps real-time pace itself
    current, offset = None, 0
    while not stop.is_set():
        if current is None:
            with lock:
                if queue:
                    current, offset = queue.pop(0), 0
        if current is not None:
            piece = current[1][offset:offset + 2 * CHUNK]
            offset += len(piece)
            if len(piece) < 2 * CHUNK:
                piece += b"\0" * (2 * CHUNK - len(piece))
        else:
            piece = SILENCE
        player.stdin.write(piece)
        player.stdin.flush()
        written += CHUNK
        if current is not None and offset >= len(current[1]):
            print(f"played {current[0]} {time.time():.3f}", flush=True)
            current = None
        ahead = written / RATE - (time.monotonic() - start)
        if ahead > 0.1:
            time.sleep(ahead - 0.1)
    player.stdin.close()
    player.wait(timeout=5)


if __name__ == "__main__":
    main()
