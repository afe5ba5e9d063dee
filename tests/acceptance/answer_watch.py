#!/usr/bin/python3
"""Prints when the overlay's live answer text changes, as a screen reader
hears it: from the accessibility bus's name-change events, not by reading the
tree over and over (one read of the overlay takes longer than the times being
measured, and keeps the program busy answering it).

    answer_watch.py PID

Prints "ready" once listening, then "answer WALLCLOCK LENGTH CRC32" for every
new text of the live answer card of process PID (the checksum tells a new
answer from the previous one announced again, without printing either).
"""
import sys
import time
import zlib

import pyatspi

LIVE_CARD = "ANSWERING LIVE"


def main():
    pid = int(sys.argv[1])

    def changed(event):
        at = time.time()  # before the look-ups below, each a round trip
        try:
            label = event.source
            box = label.parent
            card = box.parent if box else None
            # The card is named by its caption, its first child.
            if card is None or card.childCount < 1 or \
                    card.getChildAtIndex(0).name != LIVE_CARD:
                return
            if box.childCount < 2 or box.getChildAtIndex(0).name != "ANSWER":
                return
            if label.getApplication().get_process_id() != pid:
                return
            text = label.name or ""
            print(f"answer {at:.3f} {len(text)} {zlib.crc32(text.encode()):08x}", flush=True)
        except Exception:  # a node can vanish while we look
            pass

    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
