#!/usr/bin/python3
"""Word error rate of the server's speech recognition on interview sentences.

Every English voice of Debian's synthesisers speaks the sentences of
sentences.tsv, one voice at a time, with a pause between sentences, clean and
through a call-like channel (48 kHz, Opus at 16 kbit/s and back, pink noise
at about 20 dB SNR). Each of these streams goes through the real server's
speech socket, as the desktop application sends it (a signed-in user, a
started session, 100 ms frames of 16 kHz 16-bit mono PCM), as fast as the
socket takes it; the final results are scored against the sentences. Beside
it the bare decoder, pocketsphinx_continuous with the server's model and
settings, decodes the same audio file, and its processor time per second of
audio is the decoder's cost.

Run through bench/recognition.sh, which builds the server and passes its path.
"""
import argparse
import asyncio
import base64
import concurrent.futures
import hashlib
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import wave

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = "/usr/share/pocketsphinx/model/en-us"
RATE = 16000
FRAME_BYTES = 3200  # 100 ms, the frame the application sends
PAUSE_S = 1.2  # between two sentences: more than the server's end of speech
LEAD_S = 1.0  # silence before the first sentence
TAIL_S = 1.5  # after the last one: room for its final result and UtteranceEnd
# Audio sent ahead of the last position the server reported: the server
# refuses frames beyond 30 s of backlog, so keep well inside that.
MAX_AHEAD_S = 12.0
SNR_DB = 20.0
OPUS_KBITS = 16


def _voices():
    """(name, command builder) of every English voice installed. flite's
    awb_time speaks only clock times and is left out; espeak-ng's MBROLA
    variants need voices that Debian ships outside main."""
    voices = []
    if shutil.which("flite"):
        listed = subprocess.run(["flite", "-lv"], capture_output=True, text=True).stdout
        for v in listed.split(":", 1)[-1].split():
            if v != "awb_time":
                voices.append((f"flite {v}",
                               lambda text, out, v=v: ["flite", "-voice", v, "-t", text, "-o", out]))
    if shutil.which("espeak-ng"):
        listed = subprocess.run(["espeak-ng", "--voices=en"], capture_output=True, text=True).stdout
        for line in listed.splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 5 and fields[4].startswith("gmw/"):
                lang = fields[1]
                voices.append((f"espeak-ng {lang}",
                               lambda text, out, lang=lang: ["espeak-ng", "-v", lang, "-w", out,
                                                             text]))
    if shutil.which("text2wave"):
        for folder in sorted(_festival_voice_dirs()):
            name = os.path.basename(folder)
            voices.append((f"festival {name}",
                           lambda text, out, name=name: ["text2wave", "-eval", f"(voice_{name})",
                                                         "-o", out, "/dev/stdin"]))
    return voices


def _festival_voice_dirs():
    root = "/usr/share/festival/voices"
    for lang in ("english", "us"):
        base = os.path.join(root, lang)
        if os.path.isdir(base):
            for name in os.listdir(base):
                yield os.path.join(base, name)


def read_sentences(which):
    sentences = []
    with open(os.path.join(HERE, "sentences.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            number, subset, text = line.rstrip("\n").split("\t")
            if which == "all" or which == subset:
                sentences.append((number, text))
    return sentences


def words(text):
    """The words a listener hears, as the decoder spells them: lower case,
    no punctuation other than the apostrophe inside a word."""
    text = text.lower().replace("-", " ")
    return re.findall(r"[a-z0-9]+(?:'[a-z]+)?", text)


def edit_distance(ref, hyp):
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1]


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def rms_of(path):
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    return float(re.search(r"RMS\s+amplitude:\s+([0-9.e-]+)", stat).group(1))


def synthesize(voice, sentences, folder):
    """One 16 kHz file per sentence, and the stream of them all with pauses:
    returns the stream's clean file, the sentences alone, and each
    sentence's (start, end) in seconds of the stream."""
    name, command = voice
    os.makedirs(folder, exist_ok=True)
    parts, starts, offset = [], [], LEAD_S
    silence = os.path.join(folder, "pause.wav")
    run(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "1", silence, "trim", "0", str(PAUSE_S)])
    lead = os.path.join(folder, "lead.wav")
    run(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "1", lead, "trim", "0", str(LEAD_S)])
    tail = os.path.join(folder, "tail.wav")
    run(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "1", tail, "trim", "0", str(TAIL_S)])
    for number, text in sentences:
        raw = os.path.join(folder, f"{number}.tts.wav")
        out = os.path.join(folder, f"{number}.wav")
        if name.startswith("festival"):
            run(command(text, raw), input=text.encode())
        else:
            run(command(text, raw))
        run(["sox", raw, "-r", str(RATE), "-b", "16", "-c", "1", "-e", "signed-integer", out])
        os.remove(raw)
        with wave.open(out) as w:
            seconds = w.getnframes() / RATE
        starts.append((offset, offset + seconds))
        offset += seconds + PAUSE_S
        parts.append(out)
    speech = os.path.join(folder, "speech.wav")
    run(["sox", *parts, speech])
    sequence = [lead]
    for part in parts:
        sequence += [part, silence]
    sequence.append(tail)
    clean = os.path.join(folder, "clean.wav")
    run(["sox", *sequence, clean])
    return clean, speech, starts


def call_like(clean, speech, folder):
    """The clean stream at 48 kHz with pink noise 20 dB below the speech
    (measured on the sentences alone, not the pauses), through Opus at
    16 kbit/s and back, at 16 kHz again. The noise goes in before the codec,
    as a room's noise does."""
    up = os.path.join(folder, "call48.wav")
    run(["sox", clean, "-r", "48000", up])
    with wave.open(up) as w:
        seconds = w.getnframes() / 48000
    noise = os.path.join(folder, "noise.wav")
    run(["sox", "-R", "-n", "-r", "48000", "-b", "16", "-c", "1", noise, "synth", f"{seconds:.3f}",
         "pinknoise", "vol", "0.3"])
    gain = rms_of(speech) / (10 ** (SNR_DB / 20)) / rms_of(noise)
    noisy = os.path.join(folder, "noisy48.wav")
    run(["sox", "-m", "-v", "1", up, "-v", f"{gain:.6f}", noise, noisy])
    opus = os.path.join(folder, "call.opus")
    run(["opusenc", "--quiet", "--bitrate", str(OPUS_KBITS), noisy, opus])
    decoded = os.path.join(folder, "decoded48.wav")
    run(["opusdec", "--quiet", "--rate", "48000", opus, decoded])
    out = os.path.join(folder, "call.wav")
    run(["sox", decoded, "-r", str(RATE), "-b", "16", "-c", "1", "-e", "signed-integer", out])
    for path in (up, noise, noisy, opus, decoded):
        os.remove(path)
    return out


def overlaps(span, sentence, margin=0.15):
    return min(span[1], sentence[1]) - max(span[0], sentence[0]) > margin


def joined_and_missed(spans, sentences):
    """Final results that cover parts of two or more sentences (the pause
    between them went unheard), and sentences that no final result covers."""
    joined = sum(1 for span in spans if sum(overlaps(span, s) for s in sentences) > 1)
    missed = sum(1 for s in sentences if not any(overlaps(span, s) for span in spans))
    return joined, missed


def bare_decoder(path):
    """pocketsphinx_continuous on the file with the server's model and
    settings (its own silence detection splits the utterances): the text and
    its processor seconds."""
    out_path = path + ".bare.txt"
    with open(out_path, "w") as out:
        process = subprocess.Popen(
            ["pocketsphinx_continuous", "-infile", path, "-hmm", f"{MODEL}/en-us",
             "-lm", f"{MODEL}/en-us.lm.bin", "-dict", f"{MODEL}/cmudict-en-us.dict",
             "-remove_noise", "no", "-fwdflat", "no", "-dither", "yes", "-seed", "1",
             "-logfn", "/dev/null"], stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"pocketsphinx_continuous failed on {path}")
    with open(out_path) as f:
        text = " ".join(line.strip() for line in f)
    return text, usage.ru_utime + usage.ru_stime


class Server:
    def __init__(self, binary, folder):
        self.binary, self.folder = binary, folder

    def start(self):
        # A free port of the kernel's choosing, never the application's 8787.
        while True:
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                self.port = s.getsockname()[1]
            if self.port != 8787:
                break
        self.origin = f"http://127.0.0.1:{self.port}"
        self.log = open(os.path.join(self.folder, "server.log"), "w")
        self.process = subprocess.Popen(
            [self.binary, "--listen", f"127.0.0.1:{self.port}", "--data", self.folder,
             "--free-minutes", "100000", "--dev-stand-ins"],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"velquor-server exited; see {self.log.name}")
            try:
                self.call("GET", "/api/desktop/release?platform=linux")
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("velquor-server did not answer within 30 s")
                time.sleep(0.1)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def call(self, method, path, body=None, token=None, data=None, content_type=None):
        if body is not None:
            data, content_type = json.dumps(body).encode(), "application/json"
        request = urllib.request.Request(self.origin + path, data=data, method=method)
        if content_type:
            request.add_header("Content-Type", content_type)
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")

    def started_session(self, email):
        """Signs in through the desktop flow, consents, uploads a résumé and
        starts the session it drafted: (token, session id)."""
        verifier = secrets.token_urlsafe(48)
        challenge = base64.urlsafe_b64encode(
            hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        started = self.call("POST", "/api/auth/desktop/start",
                            {"codeChallenge": challenge, "platform": "linux"})
        form = urllib.parse.urlencode({"email": email, "displayName": "Bench"}).encode()
        with urllib.request.urlopen(urllib.request.Request(started["browserUrl"], data=form),
                                    timeout=30) as reply:
            reply.read()
        token = self.call("POST", "/api/auth/desktop/exchange",
                          {"requestId": started["requestId"], "codeVerifier": verifier}
                          )["accessToken"]
        version = self.call("GET", "/api/privacy/status", token=token)["policyVersion"]
        self.call("POST", "/api/privacy/consent",
                  {"policyVersion": version, "termsAccepted": True, "privacyAccepted": True,
                   "aiAccepted": True, "voiceAccepted": True}, token=token)
        boundary = secrets.token_hex(16)
        resume = ("Sam Bench\nsam.bench@example.com\n\nExperience\nEngineer, Example Co, "
                  "2019 - 2024\n")
        data = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"resume\"; "
                f"filename=\"resume.txt\"\r\nContent-Type: text/plain\r\n\r\n{resume}\r\n"
                f"--{boundary}--\r\n").encode()
        session = self.call("POST", "/api/resume", token=token, data=data,
                            content_type=f"multipart/form-data; boundary={boundary}")["sessionId"]
        self.call("POST", "/api/session/start", {"sessionId": session}, token=token)
        return token, session


class Refused(Exception):
    """The server had no decoding capacity for the stream when it opened."""


async def connect(server, token, session):
    query = urllib.parse.urlencode({"sessionId": session, "speaker": "interviewer",
                                    "language": "en-US"})
    return await websockets.connect(f"ws://127.0.0.1:{server.port}/api/companion/stt?{query}",
                                    extra_headers={"Authorization": "Bearer " + token},
                                    max_size=1 << 20)


async def stream(ws, path, last_start):
    """Sends the file through the open speech socket and returns the final
    results in order, as (text, (start, end)), and the audio's seconds.
    Frames go out as fast as the server decodes them, at most MAX_AHEAD_S
    ahead of the last audio position it reported."""
    with wave.open(path) as w:
        pcm = w.readframes(w.getnframes())
    finals, heard = [], {"position": 0.0}

    async def receive():
        async for text in ws:
            message = json.loads(text)
            kind = message.get("type")
            if kind == "Results":
                heard["position"] = message["start"] + message["duration"]
                if message.get("is_final"):
                    finals.append((message["channel"]["alternatives"][0]["transcript"],
                                   (message["start"], message["start"] + message["duration"])))
            elif kind == "UtteranceEnd":
                heard["position"] = max(heard["position"], message["last_word_end"])
                if message["last_word_end"] > last_start:
                    return
            elif kind == "Error":
                if heard["position"] == 0 and "capacity" in message.get("description", ""):
                    raise Refused()
                raise RuntimeError(f"speech socket: {message}")
        raise RuntimeError("the speech socket closed before the last sentence was heard")

    receiver = asyncio.create_task(receive())
    try:
        sent = 0
        for offset in range(0, len(pcm) - FRAME_BYTES + 1, FRAME_BYTES):
            while sent / (2 * RATE) - heard["position"] > MAX_AHEAD_S and not receiver.done():
                await asyncio.sleep(0.02)
            if receiver.done():
                break
            try:
                await ws.send(pcm[offset:offset + FRAME_BYTES])
            except websockets.ConnectionClosed:
                break  # the receiver tells why
            sent += FRAME_BYTES
        await asyncio.wait_for(receiver, timeout=120)
    finally:
        receiver.cancel()
        await ws.close()
    return finals, len(pcm) / (2 * RATE)


async def measure(args):
    sentences = read_sentences(args.set)
    if args.quick:
        sentences = sentences[::5]
    voices = [v for v in _voices() if re.search(args.voices, v[0])]
    if args.quick and args.voices == ".":
        wanted = ("flite slt", "espeak-ng en-us", "festival kal_diphone")
        voices = [v for v in voices if v[0] in wanted]
    if not voices:
        sys.exit("recognition bench: no voice matches; install them with "
                 "scripts/install-deps.sh --bench")
    conditions = ["clean", "call-like"]
    work = tempfile.mkdtemp(prefix="velquor-recbench-", dir=args.work)
    reference = [w for _, text in sentences for w in words(text)]
    print(f"{len(sentences)} sentences ({args.set}, {len(reference)} words), "
          f"{len(voices)} voices, audio in {work}", file=sys.stderr)

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    try:
        rows, server_cpu = await measure_voices(args, sentences, voices, conditions, work,
                                                pool, reference)
    finally:
        if not args.keep_audio:
            shutil.rmtree(work, ignore_errors=True)
    report(rows, voices, conditions, len(reference), len(sentences), server_cpu)


async def measure_voices(args, sentences, voices, conditions, work, pool, reference):
    loop = asyncio.get_running_loop()

    async def prepare(index, voice):
        folder = os.path.join(work, f"voice{index}")
        clean, speech, starts = await loop.run_in_executor(pool, synthesize, voice, sentences,
                                                           folder)
        call = await loop.run_in_executor(pool, call_like, clean, speech, folder)
        return {"clean": clean, "call-like": call}, starts

    prepared = await asyncio.gather(*(prepare(i, v) for i, v in enumerate(voices)))

    server = Server(args.server, work)
    server.start()
    rows = []
    try:
        cpu_before = server.cpu_seconds()

        async def score(job, finals, seconds, bare):
            voice, spans, condition = job["voice"], job["spans"], job["condition"]
            bare_text, bare_cpu = await bare
            hyp = [w for text, _ in finals for w in words(text)]
            joined, missed = joined_and_missed([span for _, span in finals], spans)
            rows.append({"voice": voice[0], "condition": condition, "seconds": seconds,
                         "errors": edit_distance(reference, hyp),
                         "bare_errors": edit_distance(reference, words(bare_text)),
                         "finals": len(finals), "joined": joined, "missed": missed,
                         "bare_cpu": bare_cpu})
            print(f"  {voice[0]} {condition}: done", file=sys.stderr)

        # Streams run in rounds of --jobs, all opened before any sends: the
        # server admits no new stream while another one has a backlog, and
        # these streams run ahead of real time. Like conditions share a round
        # so that its streams take about as long.
        jobs = [{"voice": v, "files": files, "spans": spans, "condition": c,
                 "email": f"bench{i}-{c}@example.com", "tries": 0}
                for c in conditions
                for i, (v, (files, spans)) in enumerate(zip(voices, prepared))]
        for job in jobs:
            job["bare"] = None
        while jobs:
            round_, jobs = jobs[:args.jobs], jobs[args.jobs:]
            for job in round_:
                if "token" not in job:
                    job["token"], job["session"] = await asyncio.to_thread(
                        server.started_session, job["email"])
            sockets = [await connect(server, job["token"], job["session"]) for job in round_]
            for job in round_:
                if job["bare"] is None:
                    job["bare"] = loop.run_in_executor(pool, bare_decoder,
                                                       job["files"][job["condition"]])
            results = await asyncio.gather(
                *(stream(ws, job["files"][job["condition"]], job["spans"][-1][0])
                  for ws, job in zip(sockets, round_)), return_exceptions=True)
            for job, result in zip(round_, results):
                if isinstance(result, Refused) and job["tries"] < 5:
                    job["tries"] += 1
                    print(f"  {job['voice'][0]} {job['condition']}: refused for capacity, "
                          "again later", file=sys.stderr)
                    jobs.append(job)  # a closing stream was still counted: later
                    await asyncio.sleep(1)
                elif isinstance(result, BaseException):
                    raise result
                else:
                    await score(job, *result, job["bare"])
        server_cpu = server.cpu_seconds() - cpu_before
    finally:
        server.stop()
    return rows, server_cpu


def report(rows, voices, conditions, words_count, sentence_count, server_cpu):
    by = {(r["voice"], r["condition"]): r for r in rows}
    print(f"\nWord error rate over {sentence_count} sentences ({words_count} words) per voice "
          "and condition: through the server's speech socket, and the bare decoder "
          "(pocketsphinx_continuous) on the same audio; the server's final results, those "
          "of them that run two sentences together, and the sentences no final result "
          "covers; the bare decoder's CPU seconds per audio second.\n")
    print("| voice | condition | server WER | bare WER | finals | joined | missed "
          "| CPU s / audio s |")
    print("|---|---|---|---|---|---|---|---|")
    for voice in voices:
        for condition in conditions:
            r = by[(voice[0], condition)]
            print(f"| {voice[0]} | {condition} | {100 * r['errors'] / words_count:.1f} % | "
                  f"{100 * r['bare_errors'] / words_count:.1f} % | "
                  f"{r['finals']} / {sentence_count} | {r['joined']} | {r['missed']} | "
                  f"{r['bare_cpu'] / r['seconds']:.3f} |")
    for condition in conditions:
        chosen = [r for r in rows if r["condition"] == condition]
        mean = sum(r["errors"] for r in chosen) / len(chosen) / words_count
        bare = sum(r["bare_errors"] for r in chosen) / len(chosen) / words_count
        cpu = sum(r["bare_cpu"] for r in chosen) / sum(r["seconds"] for r in chosen)
        joined = sum(r["joined"] for r in chosen) / len(chosen)
        missed = sum(r["missed"] for r in chosen) / len(chosen)
        print(f"| mean of voices | {condition} | **{100 * mean:.1f} %** | **{100 * bare:.1f} %** "
              f"| | {joined:.1f} | {missed:.1f} | {cpu:.3f} |")
    audio = sum(r["seconds"] for r in rows)
    print(f"\nThe server process used {server_cpu:.0f} CPU s for {audio:.0f} s of audio "
          f"({server_cpu / audio:.3f} CPU s per audio s, decoding and everything else).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True, help="the velquor-server program")
    parser.add_argument("--set", choices=["all", "tuning", "held-out"], default="all",
                        help="which sentences of sentences.tsv (default all)")
    parser.add_argument("--voices", default=".", help="only voices whose name matches this "
                        "regular expression, e.g. 'flite|festival'")
    parser.add_argument("--quick", action="store_true",
                        help="every fifth sentence, and three voices unless --voices is given")
    parser.add_argument("--jobs", type=int, default=2,
                        help="streams decoded at the same time (each also runs the bare "
                             "decoder: two processes busy per job; default 2)")
    parser.add_argument("--work", default=None, help="folder for the audio (default: TMPDIR)")
    parser.add_argument("--keep-audio", action="store_true", help="keep the synthesised audio")
    args = parser.parse_args()
    asyncio.run(measure(args))


if __name__ == "__main__":
    main()
