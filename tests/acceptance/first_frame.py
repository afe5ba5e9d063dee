"""When a program's first picture reaches the X server, seen from outside the
program and without polling.

Asking the server over and over (xprop, xwininfo) from the test costs the very
cores a starting program needs on a small machine, and only sees a window once
the next poll comes round. Instead a thread holds its own connection, blocked
until the server tells it something: every new top-level window gets a DAMAGE
object, and the first drawing into a window of the watched process ends the
wait with the time it arrived.
"""

import threading
import time

from Xlib import X, display
from Xlib.ext import damage
from Xlib.error import XError


class FirstFrame(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self._display = display.Display()
        if not self._display.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        self._display.damage_query_version()
        self._root = self._display.screen().root
        self._root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._pid_atom = self._display.intern_atom("_NET_WM_PID")
        self._display.sync()
        self._pid = None
        self._pid_known = threading.Event()
        self._drawn = threading.Event()
        self.at = None  # time.monotonic() when the first picture arrived

    # Start the thread before launching the program, then tell it the pid.

    def set_pid(self, pid):
        self._pid = pid
        self._pid_known.set()

    def wait(self, timeout):
        return self.at if self._drawn.wait(timeout) else None

    def _owner(self, window):
        try:
            prop = self._display.create_resource_object("window", window).get_full_property(
                self._pid_atom, X.AnyPropertyType)
        except XError:
            return None  # the window is gone already
        return int(prop.value[0]) if prop and len(prop.value) else None

    def run(self):
        damage_event = self._display.extension_event.DamageNotify
        while not self._drawn.is_set():
            event = self._display.next_event()
            if event.type == X.CreateNotify and not event.override:
                try:
                    event.window.damage_create(damage.DamageReportNonEmpty)
                    self._display.flush()
                except XError:
                    pass
            elif event.type == damage_event:
                arrived = time.monotonic()
                # A picture can arrive before the launcher has learnt the pid.
                self._pid_known.wait(30)
                if self._owner(event.drawable.id) == self._pid:
                    self.at = arrived
                    self._drawn.set()
        self._display.close()
