"""The reference server for one acceptance run, and what the test asks of it
directly: the user's wallet, read through a sign-in of the test's own."""
import base64
import hashlib
import json
import os
import re
import secrets
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

ORIGIN = "http://127.0.0.1:8787"  # the origin the App was built against
# Wall-clock times on every log line, to line the programs' logs up with the
# test's own timeline.
LOG_PATTERN = "%{time hh:mm:ss.zzz} %{category}: %{message}"


def _call(method, path, body=None, token=None, timeout=10):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(ORIGIN + path, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return reply.status, json.loads(reply.read() or b"null")


class Backend:
    def __init__(self, binary, data_dir, log_path, free_minutes, extra_args=()):
        self.binary, self.data_dir, self.log_path = binary, data_dir, log_path
        self.free_minutes = free_minutes
        self.extra_args = list(extra_args)
        self.process = None

    def start(self, deadline_s=20):
        try:
            _call("GET", "/api/desktop/release?platform=linux", timeout=2)
            raise RuntimeError(f"another program already answers on {ORIGIN}; the product is "
                               "built against that address, so the test needs it free")
        except urllib.error.HTTPError:
            raise RuntimeError(f"another program already answers on {ORIGIN}")
        except (urllib.error.URLError, ConnectionError, OSError):
            pass  # free, as it should be
        help_text = subprocess.run([self.binary, "--help"], capture_output=True, text=True,
                                   timeout=10).stdout
        args = [self.binary, "--listen", "127.0.0.1:8787", "--data", self.data_dir,
                "--free-minutes", str(self.free_minutes)]
        if "--dev-stand-ins" in help_text:
            args.append("--dev-stand-ins")
        args += self.extra_args
        self.log = open(self.log_path, "w")
        # The judge's reasons tell why a question went unanswered, the speech
        # timings when its results left (neither logs any text).
        env = dict(os.environ,
                   QT_LOGGING_RULES="velquor.server.judge.debug=true\n"
                                    "velquor.server.speech.debug=true",
                   QT_MESSAGE_PATTERN=LOG_PATTERN)
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + deadline_s
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"velquor-server exited with {self.process.returncode}; "
                                   f"see {self.log_path} (is port 8787 taken?)")
            try:
                _call("GET", "/api/desktop/release?platform=linux", timeout=2)
                return
            except (urllib.error.URLError, ConnectionError, OSError):
                if time.monotonic() > deadline:
                    raise RuntimeError("velquor-server did not answer within the deadline")
                time.sleep(0.1)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def sign_in(self, email, name):
        """Signs in as the given person through the same desktop flow the App
        uses, so the test can read that person's figures."""
        verifier = secrets.token_urlsafe(48)
        challenge = base64.urlsafe_b64encode(
            hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        _, started = _call("POST", "/api/auth/desktop/start",
                           {"codeChallenge": challenge, "platform": "linux"})
        form = urllib.parse.urlencode({"email": email, "displayName": name}).encode()
        with urllib.request.urlopen(urllib.request.Request(started["browserUrl"], data=form),
                                    timeout=10) as reply:
            reply.read()
        _, session = _call("POST", "/api/auth/desktop/exchange",
                           {"requestId": started["requestId"], "codeVerifier": verifier})
        return session["accessToken"]

    def wallet(self, token):
        _, wallet = _call("GET", "/api/billing/wallet", token=token)
        return wallet

    def session_requests(self):
        """Wall-clock seconds (of the day) at which the server answered each
        session start, pause and end, in order, read from its request log."""
        self.log.flush()
        pattern = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) velquor\.server\.requests: "
                             r"POST /api/session/(start|pause|end) 200 ")
        events = []
        with open(self.log_path) as f:
            for line in f:
                m = pattern.match(line)
                if m:
                    h, mi, sec, what = m.groups()
                    events.append((what, int(h) * 3600 + int(mi) * 60 + float(sec)))
        return events
