"""The installed quillane on a private desktop (tests/acceptance/desktop.sh):
given a service address that breaks the rule it says why and sends nothing
there; with nothing listening at its loopback address it says so with the command
that starts the server; once the installed server runs there, "Check again"
reaches the login screen. Everything through the accessibility tree.

    installed_login.py PORT OUT_DIR SERVER_COMMAND...

SERVER_COMMAND is the user unit's ExecStart with PORT in place of its own.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "acceptance"))
from atspi_driver import Desktop, StepFailed  # noqa: E402


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def refused_origin_sends_nothing(desk, out):
    """A listener at the refused address: were the address used, it would
    see the update check connect."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        listener.setblocking(False)
        origin = f"http://127.0.0.1:{listener.getsockname()[1]}/"
        quillane = subprocess.Popen(["/usr/bin/quillane", "--service-origin", origin],
                                    stdout=open(os.path.join(out, "quillane-refused.log"), "w"),
                                    stderr=subprocess.STDOUT)
        try:
            desk.wait_node(None, contains=f'The service address "{origin}" is not an origin',
                           timeout=60)
            desk.wait_node(None, "quillane --service-origin https://HOST")
            desk.shot("00-refused-origin")
            try:
                listener.accept()
                raise StepFailed("quillane connected to the address it refused")
            except BlockingIOError:
                pass
        finally:
            quillane.terminate()
            quillane.wait(10)


def window_classes(desk):
    """WM_CLASS of quillane's top-level windows, through the X server."""
    ids = subprocess.run(["xdotool", "search", "--class", "Velquor"], capture_output=True,
                         text=True, timeout=10).stdout.split()
    return [subprocess.run(["xprop", "-id", i, "WM_CLASS"], capture_output=True, text=True,
                           timeout=10).stdout.strip() for i in ids]


def main():
    port, out = int(sys.argv[1]), sys.argv[2]
    origin = f"http://127.0.0.1:{port}"
    desk = Desktop(("Velquor", "quillane"), out)
    env = dict(os.environ, VELQUOR_SERVICE_ORIGIN=origin)
    processes = []
    try:
        desk.step = "refused address"
        refused_origin_sends_nothing(desk, out)
        desk.wait_for("the first quillane has gone", lambda: desk.app() is None, 20)

        desk.step = "no server"
        quillane = subprocess.Popen(["/usr/bin/quillane"], env=env,
                                    stdout=open(os.path.join(out, "quillane.log"), "w"),
                                    stderr=subprocess.STDOUT)
        processes.append(quillane)
        desk.wait_node(None, "systemctl --user start velquor-server", timeout=60)
        desk.wait_node(None, contains=f"No Velquor server answers at {origin}")
        desk.shot("01-no-server")
        # The desktop groups the window under the menu entry by this class.
        desk.wait_for("a window of class Velquor",
                      lambda: any('"Velquor"' in c for c in window_classes(desk)))

        desk.step = "server started"
        server = subprocess.Popen(sys.argv[3:],
                                  stdout=open(os.path.join(out, "server.log"), "w"),
                                  stderr=subprocess.STDOUT)
        processes.append(server)
        desk.wait_for("the installed server listens", lambda: listening(port), 30)
        desk.press_named("push button", "Check again")
        desk.wait_node("push button", "Continue with Google", timeout=60)
        desk.shot("02-login")
        print("installed quillane reached the login screen")
    except StepFailed:
        desk.shot("failure")
        raise
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


if __name__ == "__main__":
    try:
        main()
    except StepFailed as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
