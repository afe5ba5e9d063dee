#!/usr/bin/python3
"""Ends a session over and over while a second accessibility client reads
the whole tree without pause and every core is busy: the moment the view
moves from the overlay back into the main window is when a screen reader's
requests meet widgets being hidden, reparented and destroyed.

Runs inside desktop.sh, like whole_session.py, whose steps it reuses.

    end_session_cycles.py BUILD_DIR OUT_DIR [--cycles N]

Each cycle starts a session, pauses, resumes and ends it, then requires the
main window's setup screen back and quillane still running.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_driver import StepFailed  # noqa: E402
from whole_session import Session, TreeReader, overlay_window  # noqa: E402
import processes  # noqa: E402


class EndCycles(Session):
    def __init__(self, args):
        super().__init__(args)
        # Every start uploads the resume again; thirty sessions in a few
        # minutes are far past what a person's upload allowance is made for.
        self.server_args = ["--dev-no-rate-limits"]

    def session(self, backend, meeting, questions, reply, resume):
        d = self.desk
        self.sign_in_and_set_up(backend, resume)
        self.reader = TreeReader(self.here, self.quillane.pid)
        busy = processes.BusyMachine()
        try:
            for cycle in range(1, self.args.cycles + 1):
                self.cycle(cycle)
        finally:
            busy.stop()
        print(f"acceptance: {self.args.cycles} sessions ended in a row under a tree reader",
              flush=True)

    def alive(self, what):
        if self.quillane.poll() is not None:
            raise StepFailed(f"step '{self.desk.step}': quillane exited "
                             f"(status {self.quillane.returncode}) {what}")

    def cycle(self, n):
        d = self.desk
        self.step(f"cycle {n}: start")
        self.start_session()
        d.wait_node(contains="Listening for the interviewer", timeout=30)
        self.reader.wait_rounds(1)
        self.step(f"cycle {n}: pause and resume")
        d.press_named("push button", "Pause Session")
        d.wait_node("push button", "Resume Session", timeout=30)
        d.press_named("push button", "Resume Session")
        d.wait_node("push button", "Pause Session", timeout=30)
        self.alive("after pause and resume")
        self.step(f"cycle {n}: end")
        d.press_named("push button", "End Session & Hide")
        d.wait_for("the overlay window was hidden",
                   lambda: self.alive("while the overlay closed")
                   or overlay_window(self.quillane.pid) is None, 30)
        d.wait_node("push button", "Start interview session", timeout=30)
        # The reader walks the whole tree twice more with the view back in the
        # main window: the widgets torn down with the overlay are behind it.
        self.reader.wait_rounds(2)
        self.alive("after the session ended")
        if n == 1:
            d.shot("cycle-ended")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--cycles", type=int, default=30)
    args = parser.parse_args()
    args.bench = False
    os.makedirs(args.out_dir, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        EndCycles(args).run()
    except StepFailed as failure:
        print(f"FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
