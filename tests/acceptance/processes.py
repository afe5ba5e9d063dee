"""Helper processes of the acceptance run."""
import os
import subprocess


def stop(process, timeout=5):
    """Asks a helper to end, and ends it if it does not."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=timeout)


class BusyMachine:
    """One niced busy loop per core, as a video call and a browser keep a
    user's laptop busy: the program's turns of its event loops, its sound
    server's and the speech decoder's interleave as on a loaded machine."""

    def __init__(self):
        self.loops = [subprocess.Popen(["nice", "-n", "19", "/usr/bin/python3", "-c",
                                        "while True: pass"])
                      for _ in range(os.cpu_count() or 1)]

    def stop(self):
        for loop in self.loops:
            stop(loop)
