#!/usr/bin/python3
"""A stand-in meeting application playing into the desktop's speakers, named
like the meeting app.

    meeting_app.py NAME BINARY DEVICE [--stream-per-play]

By default it keeps one long-lived playback stream that plays silence until
told to play a recording, just as a call keeps its stream open between
speakers. With --stream-per-play it holds no stream while quiet and opens a
new one for each recording, closing it once the recording has been played,
as browser and desktop players do after a pause: whoever captures it must
join each new stream before its first words are gone. Until the first
recording it plays silence on a stream of its own (the call being joined),
so that the application is listed to choose it.

Reads commands from standard input, one a line: "play FILE.wav" (16 kHz mono
16-bit) or "quit". Prints "played FILE SECONDS" when the last sample of a
recording has been handed to the sound server, SECONDS being the wall clock.
"""
import fcntl
import subprocess
import sys
import threading
import time
import wave

RATE = 16000
CHUNK = RATE // 50  # 20 ms
SILENCE = b"\0\0" * CHUNK


class Player:
    """One playback stream (a pacat process) with the meeting app's names."""

    def __init__(self, name, binary, device):
        self.process = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", f"--device={device}", "--latency-msec=60",
             f"--property=application.name={name}",
             f"--property=application.process.binary={binary}",
             f"--client-name={name}", f"--stream-name={name} call"],
            stdin=subprocess.PIPE)
        # A pipe holds 64 KiB, two seconds of this audio: if the player fell
        # behind (a slow start, an underrun under load) this writer would run
        # up to that far ahead of what the speakers play and report a
        # recording as played long before it was heard. The smallest pipe
        # keeps it honest.
        fcntl.fcntl(self.process.stdin.fileno(), fcntl.F_SETPIPE_SZ, 4096)
        self.start = time.monotonic()
        self.written = 0  # samples; the writer keeps real-time pace itself

    def write(self, piece):
        self.process.stdin.write(piece)
        self.process.stdin.flush()
        self.written += len(piece) // 2
        ahead = self.written / RATE - (time.monotonic() - self.start)
        if ahead > 0.1:
            time.sleep(ahead - 0.1)

    def close(self):
        """Plays out what the stream holds, then ends it."""
        self.process.stdin.close()
        self.process.wait(timeout=10)


def main():
    name, binary, device = sys.argv[1], sys.argv[2], sys.argv[3]
    per_play = "--stream-per-play" in sys.argv[4:]
    queue, lock, stop = [], threading.Condition(), threading.Event()

    def commands():
        for line in sys.stdin:
            words = line.split(maxsplit=1)
            if words and words[0] == "play":
                with wave.open(words[1].strip(), "rb") as w:
                    data = w.readframes(w.getnframes())
                with lock:
                    queue.append((words[1].strip(), data))
                    lock.notify_all()
            elif words and words[0] == "quit":
                break
        stop.set()
        with lock:
            lock.notify_all()

    threading.Thread(target=commands, daemon=True).start()
    player = Player(name, binary, device)
    joining = per_play
    while not stop.is_set():
        with lock:
            if per_play and not joining:
                lock.wait_for(lambda: queue or stop.is_set())
            current = queue.pop(0) if queue else None
        if current is None:
            if player:
                player.write(SILENCE)
            continue
        if per_play:
            if player:
                player.close()
            joining = False
            player = Player(name, binary, device)
        path, data = current
        for offset in range(0, len(data), 2 * CHUNK):
            piece = data[offset:offset + 2 * CHUNK]
            player.write(piece + b"\0" * (2 * CHUNK - len(piece)))
        print(f"played {path} {time.time():.3f}", flush=True)
        if per_play:
            player.close()
            player = None
    if player:
        player.close()


if __name__ == "__main__":
    main()
