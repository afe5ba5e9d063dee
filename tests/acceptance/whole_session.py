#!/usr/bin/python3
"""A spoken interview through the real programs, driven as a user would.

Runs inside desktop.sh (display, window manager, tray, accessibility bus,
sound server). Starts the real reference server and the real quillane, and
reaches quillane only through its accessibility tree, the file dialog and the
desktop: no test hooks inside the product.

    whole_session.py BUILD_DIR OUT_DIR [--bench] [--busy]

The meeting app opens a new playback stream for each question, and another
application starts playing at the moment the second question starts: every
question must reach the overlay, from its first word. With --busy every core
is kept busy at the lowest priority throughout (late, never lost). With
--bench it runs the same session on one long-lived meeting stream without
failing on figures and prints the footprint figures, one line each.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_driver import Desktop, StepFailed  # noqa: E402
from backend import LOG_PATTERN, Backend  # noqa: E402
from first_frame import FirstFrame  # noqa: E402
from speaker_watch import SpeakerWatch  # noqa: E402
import fixtures  # noqa: E402
import footprint  # noqa: E402
import processes  # noqa: E402

EMAIL, NAME = "casey@example.test", "Casey Candidate"
FREE_MINUTES = 30
APP_NAMES = ("Velquor", "quillane")
# What the product waits by design between the end of a question and asking
# for its answer: the speech service's end of speech (500 ms of silence), the
# turn's silence timer after a final that ends the speech (300 ms for these
# questions of six words or more without punctuation) and the question
# buffer (1400 ms).
PRESCRIBED_WAITS_S = 0.5 + 0.3 + 1.4
# The question (counted from 0) at whose start another application starts
# playing too.
OTHER_APPLICATION_AT = 1


def install_browser(helper, work, log_path):
    """Makes the stand-in browser the desktop's handler for web addresses, the
    way a user's default browser is registered: as the handler xdg-open finds
    when it is installed, and as $BROWSER, which Qt asks when it is not."""
    launcher = os.path.join(work, "test-browser")
    with open(launcher, "w") as f:
        f.write(f"#!/bin/sh\nexec /usr/bin/python3 {helper} \"$@\"\n")
    os.chmod(launcher, 0o755)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "velquor-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                f"Exec={launcher} %u\nNoDisplay=true\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/http=velquor-test-browser.desktop\n"
                "x-scheme-handler/https=velquor-test-browser.desktop\n"
                "text/html=velquor-test-browser.desktop\n")
    os.environ["VELQUOR_BROWSER_LOG"] = log_path
    os.environ["BROWSER"] = launcher


class WatcherProcess:
    """A helper script of this folder run as an accessibility client of its
    own, reading quillane (its process id as argument); it prints "ready"
    once it has found it, then one line per observation, handed to
    `_line`."""

    def __init__(self, here, script, pid, ready_timeout, failure):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, script), str(pid)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._ready.wait(ready_timeout):
            raise StepFailed(failure)

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if words == ["ready"]:
                self._ready.set()
            else:
                self._line(words)

    def _line(self, words):
        raise NotImplementedError

    def stop(self):
        processes.stop(self.process)


class AnswerEvents(WatcherProcess):
    """The live answer's text changes as the accessibility bus announces them
    (answer_watch.py): when an answer's first words reached the screen reader,
    to the millisecond, where reading the tree only finds them on its next
    round."""

    def __init__(self, here, pid):
        self.changes = []  # (wall clock, length of the text, its checksum)
        super().__init__(here, "answer_watch.py", pid, 30,
                         "the accessibility event listener did not start")

    def _line(self, words):
        if len(words) == 4 and words[0] == "answer":
            self.changes.append((float(words[1]), int(words[2]), words[3]))

    def first_text_after(self, since):
        """When the live answer first held a text it had not held before
        `since`, after `since`; None if no such change was announced (the
        reading of the tree then stands)."""
        changes = list(self.changes)
        before = {crc for at, _, crc in changes if at <= since}
        return next((at for at, length, crc in changes
                     if at > since and length > 0 and crc not in before), None)


class TreeReader(WatcherProcess):
    """A second accessibility client (tree_reader.py) that walks the whole
    tree without pause, as a screen reader refreshing its view does."""

    def __init__(self, here, pid):
        self.rounds = 0
        self.gone = False
        super().__init__(here, "tree_reader.py", pid, 60,
                         "the accessibility tree reader did not find quillane")

    def _line(self, words):
        if words == ["gone"]:
            self.gone = True
        elif len(words) == 4 and words[0] == "rounds":
            self.rounds = int(words[1])

    def wait_rounds(self, more, timeout=60):
        """Returns once the reader has walked the whole tree `more` times
        since the call."""
        target = self.rounds + more
        deadline = time.monotonic() + timeout
        while self.rounds < target:
            if self.gone or self.process.poll() is not None:
                raise StepFailed("the accessibility tree reader lost quillane")
            if time.monotonic() >= deadline:
                raise StepFailed(f"the accessibility tree reader walked {self.rounds} times, "
                                 f"not {target}, within {timeout} s")
            time.sleep(0.05)


class MeetingApp:
    """The stand-in meeting application playing into the speakers; with
    stream_per_play it opens a new playback stream for each question."""

    def __init__(self, here, log_path, stream_per_play=False):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, "meeting_app.py"), "Zoom", "zoom",
             "desktop_speakers"] + (["--stream-per-play"] if stream_per_play else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(log_path, "w"), text=True)
        self.played = {}
        self._lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if len(words) == 3 and words[0] == "played":
                with self._lock:
                    self.played[words[1]] = float(words[2])
                    self._lock.notify_all()

    def say(self, wav):
        self.process.stdin.write(f"play {wav}\n")
        self.process.stdin.flush()

    def wait_played(self, wav, timeout):
        with self._lock:
            if not self._lock.wait_for(lambda: wav in self.played, timeout):
                raise StepFailed(f"the meeting app did not finish playing {wav}")
            return self.played[wav]

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=5)
        except Exception:
            self.process.kill()


class OtherApplication:
    """Another program on the desktop (a music player) that starts playing at
    the moment the interviewer starts a question: its stream is new on the
    same speakers, and it must neither reach the interviewer's speech nor
    cost the question."""

    NAME = "Music Player"

    def __init__(self, work):
        # Shorter than any question, so that the end of the question heard
        # from the speakers is still the interviewer's.
        self.wav = os.path.join(work, "other-application.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", self.wav,
                        "synth", "1.5", "sine", "330", "sine", "495", "remix", "-",
                        "tremolo", "4", "60", "vol", "0.3"], check=True, timeout=60)
        self.process = None

    def play(self):
        self.process = subprocess.Popen(
            ["paplay", "--device=desktop_speakers", f"--property=application.name={self.NAME}",
             "--property=application.process.binary=music-player", self.wav])

    def stop(self):
        if self.process and self.process.poll() is None:
            processes.stop(self.process)


def x_windows_of(pid):
    """Top-level windows the window manager manages for a process, with their
    _NET_WM_STATE and _NET_WM_DESKTOP."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True,
                         text=True, timeout=10).stdout
    windows = []
    for wid in re.findall(r"0x[0-9a-f]+", out):
        props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_STATE",
                                "_NET_WM_DESKTOP", "WM_NAME", "_NET_WM_WINDOW_TYPE"],
                               capture_output=True, text=True, timeout=10).stdout
        m = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
        if m and int(m.group(1)) == pid:
            windows.append((wid, props))
    return windows


def mapped(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                         timeout=10).stdout
    return "IsViewable" in out


def overlay_window(pid):
    for wid, props in x_windows_of(pid):
        if "_NET_WM_STATE_ABOVE" in props and mapped(wid):
            return wid, props
    return None


class Session:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build_dir)
        self.out = os.path.abspath(args.out_dir)
        self.work = os.path.join(self.out, "work")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.here = os.path.dirname(os.path.abspath(__file__))
        self.desk = Desktop(APP_NAMES, self.out)
        self.figures = []
        self.quillane = None
        self.reader = None
        # Extra velquor-server arguments of a variant of this test.
        self.server_args = []
        self._overlay_root = None
        self.other = None

    def figure(self, name, value, unit):
        self.figures.append((name, value, unit))
        print(f"figure: {name} = {value} {unit}", flush=True)

    def step(self, name):
        self.desk.step = name
        print(f"== {name}", flush=True)

    def run(self):
        backend = Backend(os.path.join(self.build, "bin", "velquor-server"),
                          os.path.join(self.work, "server-data"),
                          os.path.join(self.out, "server.log"), FREE_MINUTES,
                          self.server_args)
        meeting = None
        other = None
        busy = None
        try:
            backend.start()
            install_browser(os.path.join(self.here, "browser.py"), self.work,
                            os.path.join(self.work, "browser.log"))
            questions = [fixtures.speech(q, os.path.join(self.work, f"question{i + 1}.wav"))
                         for i, q in enumerate(fixtures.QUESTIONS)]
            reply = fixtures.speech(fixtures.CANDIDATE_REPLY,
                                    os.path.join(self.work, "reply.wav"))
            if self.args.bench:
                self.statement = fixtures.speech(fixtures.INTERVIEWER_STATEMENT,
                                                 os.path.join(self.work, "statement.wav"))
            resume = fixtures.resume_docx(os.path.join(self.work, "Casey Resume.docx"))
            meeting = MeetingApp(self.here, os.path.join(self.out, "meeting.log"),
                                 stream_per_play=not self.args.bench)
            other = self.other = OtherApplication(self.work)
            if getattr(self.args, "busy", False):
                busy = processes.BusyMachine()
            try:
                self.session(backend, meeting, questions, reply, resume)
            except StepFailed:
                self.record_failure()
                raise
        finally:
            if busy:
                busy.stop()
            if other:
                other.stop()
            if meeting:
                meeting.stop()
            if self.reader:
                self.reader.stop()
            if self.quillane and self.quillane.poll() is None:
                self.quillane.kill()
            backend.stop()
        if self.args.bench:
            for name, value, unit in self.figures:
                print(f"{name}: {value} {unit}")

    # ------------------------------------------------------------------------
    def share_figures(self, when, shares):
        host, server, threads = shares
        self.figure(f"quillane share of one core {when}, nothing reading the screen", host, "%")
        for name, share, rate in threads:
            self.figure(f"  of which thread '{name}' ({rate} wake-ups a second)", share, "%")
        self.figure("server share of one core meanwhile", server, "%")

    def sign_in_and_set_up(self, backend, resume):
        """From launch to the setup screen ready to start: sign-in through the
        browser, the resume, Zoom as the meeting source and the language."""
        d = self.desk
        self.step("1 login")
        first_frame = FirstFrame()
        first_frame.start()
        launched = time.monotonic()
        self.quillane = subprocess.Popen([os.path.join(self.build, "bin", "quillane")],
                                         stdout=open(os.path.join(self.out, "quillane.log"), "w"),
                                         stderr=subprocess.STDOUT,
                                         env=dict(os.environ, QT_MESSAGE_PATTERN=LOG_PATTERN))
        first_frame.set_pid(self.quillane.pid)
        self.sampler = footprint.Sampler(self.quillane.pid, backend.process.pid)
        drawn = first_frame.wait(60)
        if drawn is None:
            raise StepFailed("step '1 login': quillane drew no window within 60 s")
        self.figure("launch to first frame on screen", round(drawn - launched, 3), "s")
        google = d.wait_node("push button", "Continue with Google", timeout=60)
        self.figure("launch to login screen readable (accessibility tree)",
                    round(time.monotonic() - launched, 3), "s")
        d.shot("01-login")
        d.press(google)
        d.wait_for("the browser was opened at the sign-in page",
                   lambda: "/signin/" in open(os.environ["VELQUOR_BROWSER_LOG"]).read()
                   if os.path.exists(os.environ["VELQUOR_BROWSER_LOG"]) else False, 30)

        self.step("2 setup")
        start = d.wait_node("push button", "Start interview session", timeout=40)
        d.wait_for("the wallet showed the free minutes",
                   lambda: any(t.endswith(" available") and t.startswith(f"{FREE_MINUTES}m")
                               for t in d.texts()), 30)
        d.shot("02-setup")
        d.press_named("push button", "Choose Resume")
        self.pick_file(resume)
        d.wait_for("the resume tile showed the chosen file",
                   lambda: any(os.path.basename(resume) in t for t in d.texts()), 20)
        source = d.wait_for("the meeting audio source selection offered Zoom",
                            lambda: self.combo_with_item("Zoom"), 30)
        d.choose_in_combo(source, "Zoom")
        language = d.wait_for("the language selection was shown",
                              lambda: self.combo_with_item("English (United States)"), 10)
        d.choose_in_combo(language, "English (United States)")
        name_field = d.find("text", "Your name")
        if name_field is not None:
            d.type_into(name_field, NAME)
        d.shot("03-setup-ready")

    def start_session(self):
        """Presses Start and agrees to the terms when they are asked for (the
        first session of an account); returns when the overlay is up."""
        d = self.desk
        d.press_named("push button", "Start interview session")
        asked = d.wait_for("the consent dialog or the overlay appeared",
                           lambda: d.find("check box", contains="I agree to the current Terms")
                           or overlay_window(self.quillane.pid), 30)
        if not isinstance(asked, tuple):
            d.shot("04-consent")
            d.press(asked)
            d.press_named("push button", "Agree and continue")
        agreed_at = time.monotonic()
        overlay = d.wait_for("the overlay window appeared above the other windows "
                             "(showOverlay reached the host)",
                             lambda: overlay_window(self.quillane.pid), 60)
        return agreed_at, overlay

    def session(self, backend, meeting, questions, reply, resume):
        d = self.desk
        self.sign_in_and_set_up(backend, resume)
        # A screen reader's view of the windows, kept fresh from the start of
        # the session to sign-out, while the view moves into the overlay and
        # back.
        self.reader = None if self.args.bench else TreeReader(self.here, self.quillane.pid)
        agreed_at, overlay = self.start_session()
        self.step("3 live session")
        session_started = time.monotonic()
        props = overlay[1]
        if "0xffffffff" not in props.lower() and "4294967295" not in props:
            raise StepFailed("step '3 live session': the overlay is not on every desktop:\n"
                             + props)
        d.wait_node(contains="Listening for the interviewer", timeout=30)
        d.shot("05-overlay-listening")
        self.sampler.mark_live()
        answered = []
        speakers = SpeakerWatch("desktop_speakers.monitor")
        self.answer_events = AnswerEvents(self.here, self.quillane.pid)
        for i, wav in enumerate(questions):
            said = time.time()
            if i == OTHER_APPLICATION_AT:
                self.other.play()
            meeting.say(wav)
            handed_over = meeting.wait_played(wav, 60)
            # The end of speech is timed as heard from the speakers, with the
            # product's own end-of-speech silence after it.
            spoken_end = speakers.end_of_speech(said, 0.5, 30)
            if spoken_end is None:
                raise StepFailed(f"step '3 live session': question {i + 1} never went quiet "
                                 "on the speakers")
            self.figure(f"question {i + 1}: last speech heard, after the meeting app's last "
                        "sample", round(spoken_end - handed_over, 2), "s")
            first, complete = self.wait_answer(i + 1, spoken_end)
            self.figure(f"question {i + 1}: end of speech to first answer text",
                        round(first, 2), "s")
            self.figure(f"question {i + 1}: end of speech to complete answer",
                        round(complete, 2), "s")
            self.figure(f"question {i + 1}: first answer text beyond the prescribed waits",
                        round(first - PRESCRIBED_WAITS_S, 2), "s")
            answered.append(fixtures.QUESTIONS[i])
            d.shot(f"06-answer-{i + 1}")
            if i == 0:
                subprocess.run(["paplay", "--device=desktop_microphone",
                                "--property=application.name=Candidate voice", reply],
                               check=True, timeout=60)
        speakers.stop()
        self.answer_events.stop()
        self.check_history()
        looked = time.monotonic()
        self.overlay_texts()
        self.figure("time to read the overlay once (resolution of the answer times)",
                    round(time.monotonic() - looked, 2), "s")
        self.sampler.sample()
        if self.args.bench:
            self.share_figures("while listening", self.sampler.quiet_share(30))
            # The same while the interviewer talks: the speech service's
            # transcripts come back and the overlay shows them.
            def talk():
                meeting.say(self.statement)
                meeting.wait_played(self.statement, 120)
            self.share_figures("while the interviewer talks", self.sampler.share_during(talk))

        self.step("4 pause, resume, end")
        # The server's clock starts, pauses and stops somewhere between a
        # press and the screen's answer to it: the time the session ran
        # unpaused is known within these brackets.
        pause_pressed = time.monotonic()
        d.press_named("push button", "Pause Session")
        d.wait_node("push button", "Resume Session", timeout=30)
        paused = time.monotonic()
        d.shot("07-paused")
        time.sleep(5)  # the user stays away for a moment; none of it may be billed
        resume_pressed = time.monotonic()
        d.press_named("push button", "Resume Session")
        d.wait_node("push button", "Pause Session", timeout=30)
        resumed = time.monotonic()
        end_pressed = time.monotonic()
        d.press_named("push button", "End Session & Hide")
        d.wait_for("the overlay window was hidden", lambda: overlay_window(
            self.quillane.pid) is None, 30)
        hidden = time.monotonic()
        shortest = (pause_pressed - session_started) + (end_pressed - resumed)
        longest = (paused - agreed_at) + (hidden - resume_pressed)
        d.wait_node("push button", "Start interview session", timeout=30)
        d.shot("08-ended")
        token = backend.sign_in(EMAIL, NAME)
        wallet = backend.wallet(token)
        used = FREE_MINUTES * 60 - int(wallet["balanceSeconds"])
        self.figure("seconds billed", used, "s")
        self.figure("seconds the session ran unpaused (seen from the screen)",
                    f"{shortest:.1f} to {longest:.1f}", "s")
        # The session ran from each start (or resume) the server answered to
        # the pause or end it answered next: the requests' own times, not the
        # server's billing, are the measure.
        ran, since = 0.0, None
        for what, at in backend.session_requests():
            if what == "start" and since is None:
                since = at
            elif what in ("pause", "end") and since is not None:
                ran, since = ran + at - since, None
        self.figure("seconds the session ran unpaused (between the server's answers to the "
                    "start, pause, resume and end requests)", round(ran, 1), "s")
        if not self.args.bench and not (shortest - 2.0 <= used <= longest + 2.0 and
                                        abs(used - ran) <= 2.0):
            raise StepFailed(f"step '4 pause, resume, end': the server billed {used} s for a "
                             f"session that ran {ran:.1f} s unpaused")
        self.sampler.sample()
        for line in self.sampler.report():
            self.figure(*line)

        self.step("5 sign out and quit")
        d.press_named("push button", "Open account panel")
        d.press_named("push button", "Log out")
        d.wait_node("push button", "Continue with Google", timeout=30)
        d.shot("09-signed-out")
        if self.reader:
            # It read the tree through every step since the setup screen; a
            # walk of the login screen shows quillane still answers it.
            self.reader.wait_rounds(2)
            self.reader.stop()
        main = [w for w, _ in x_windows_of(self.quillane.pid)]
        for wid in main:
            subprocess.run(["xdotool", "windowclose", wid], timeout=10, check=False)
        try:
            self.quillane.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise StepFailed("step '5 sign out and quit': quillane did not quit when its "
                             "window was closed")
        left = subprocess.run(["pgrep", "-f", os.path.join(self.build, "bin", "quillane")],
                              capture_output=True, text=True).stdout.split()
        if left:
            raise StepFailed(f"step '5 sign out and quit': processes left behind: {left}")

    def record_failure(self):
        """What the user saw when a step failed: the screen, and the texts the
        accessibility tree held, before anything is stopped."""
        self.desk.shot("failed")
        try:
            with open(os.path.join(self.out, "failed-texts.txt"), "w") as f:
                f.write("\n".join(self.desk.texts()) + "\n")
        except Exception as error:  # the tree may be gone with the program
            print(f"could not read the accessibility tree: {error}", flush=True)

    # ------------------------------------------------------------------------
    def combo_with_item(self, item):
        for combo in self.desk.find_all("combo box"):
            if self.desk.find_all("list item", contains=item, root=combo, visible=False):
                return combo
        return None

    def pick_file(self, path):
        """The host's open dialog: type the file's path and confirm, as a
        person would with the keyboard."""
        d = self.desk
        field = d.wait_for("the file dialog appeared",
                           lambda: next((n for n in d.find_all("text")
                                         if "file name" in (n.name or "").lower()), None), 30)
        d.shot("02b-file-dialog")
        d.type_into(field, path)
        d.press_named("push button", "Open", timeout=10)

    def overlay_texts(self):
        """The overlay's texts only: reading one window's subtree is several
        times quicker than the whole program's, and sets how finely the
        answer times below are measured."""
        d = self.desk
        if self._overlay_root is None:
            app = d.app()
            for i in range(app.childCount if app else 0):
                frame = app.getChildAtIndex(i)
                if d.find_all("push button", "End Session & Hide", root=frame):
                    self._overlay_root = frame
                    break
        return d.texts(self._overlay_root) if self._overlay_root else []

    @staticmethod
    def latest_complete(texts):
        """The number on the newest finished answer's card, 0 when none."""
        return max([int(m.group(1)) for t in texts
                    for m in [re.match(r"LATEST QUESTION · (\d+)$", t)] if m], default=0)

    @staticmethod
    def live_answer_for(texts, number):
        if "ANSWERING LIVE" not in texts:
            return False
        if number > 1 and f"QUESTION {number - 1}" not in texts:
            return False  # still the previous question's card
        i = texts.index("ANSWERING LIVE")
        return any(len(t) > 20 for t in texts[i + 1:i + 6])

    def wait_answer(self, number, spoken_end):
        """Seconds from the end of the spoken question to the first answer
        text in the overlay and to the finished answer. The newest answer
        stays in the live card until the interviewer moves on, so the card
        counts as this question's once the history holds the ones before."""
        d = self.desk

        def shown():
            texts = self.overlay_texts()
            return self.live_answer_for(texts, number) or self.latest_complete(texts) >= number

        def finished():
            texts = self.overlay_texts()
            return self.latest_complete(texts) >= number or \
                (self.live_answer_for(texts, number) and "Answer ready" in texts)

        d.wait_for(f"answer text for question {number} appeared in the overlay", shown, 60,
                   interval=0.02)
        first_at = time.time()
        announced = self.answer_events.first_text_after(spoken_end)
        if announced is not None and announced <= first_at:
            self.figure(f"question {number}: reading the tree found the first answer text later "
                        "by", round(first_at - announced, 2), "s")
            first_at = announced
        else:
            self.figure(f"question {number}: first answer text timed by reading the tree "
                        "(no announcement seen)", 1, "")
        d.wait_for(f"question {number} was answered completely", finished, 90, interval=0.02)
        return first_at - spoken_end, time.time() - spoken_end

    def check_history(self):
        """Three cards, newest first, each under its own question."""
        texts = self.desk.texts()
        labels = [t for t in texts if re.match(r"(LATEST )?QUESTION( ·)? ?\d+$", t)]
        older = [f"QUESTION {n}" for n in range(len(fixtures.QUESTIONS) - 1, 0, -1)]
        expected = older if "ANSWERING LIVE" in texts else \
            [f"LATEST QUESTION · {len(fixtures.QUESTIONS)}"] + older
        if labels != expected:
            raise StepFailed(f"step '3 live session': the history shows {labels}, "
                             f"not {expected}")
        asked = [texts[i + 1].lower() for i, t in enumerate(texts[:-1]) if t == "QUESTION"]
        order = [next((i for i, t in enumerate(asked) if k in t), None)
                 for k in reversed(fixtures.QUESTION_KEYWORDS)]
        if None in order or order != list(range(len(order))):
            raise StepFailed("step '3 live session': the history does not hold the three "
                             f"questions newest first: {asked}")
        # Each question as heard from its first word: a new stream joined
        # late, or a lead-in cut off, loses exactly that word.
        for text, question in zip(asked, reversed(fixtures.QUESTIONS)):
            first = re.sub(r"\W", "", question.split()[0].lower())
            heard = re.sub(r"[^\w ]", "", text).split()
            print(f"question read back from the overlay: {text}", flush=True)
            if not heard or heard[0] != first:
                raise StepFailed(f"step '3 live session': the question \"{question}\" reached "
                                 f"the overlay as \"{text}\", without its first word")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--bench", action="store_true")
    parser.add_argument("--busy", action="store_true",
                        help="keep every core busy at the lowest priority throughout")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = Session(args)
    try:
        session.run()
    except StepFailed as failure:
        print(f"FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
    print("acceptance: the whole session passed", flush=True)


if __name__ == "__main__":
    main()
