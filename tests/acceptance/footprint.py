"""What a session costs the user's machine: proportional memory (PSS) and CPU
time of quillane and of the server, read from /proc."""
import os
import subprocess
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def proc_number(path, key):
    """The number after "key:" in a /proc file of "key: value" lines."""
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    return proc_number(f"/proc/{pid}/smaps_rollup", "Pss")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def exact_cpu_seconds(task):
    """Time on a CPU as the scheduler counts it, in nanoseconds: /proc's
    utime and stime come in 10 ms ticks, too coarse for a program that
    uses 1 % of a core over half a minute."""
    with open(f"/proc/{task}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def wakeups(pid):
    return proc_number(f"/proc/{pid}/status", "voluntary_ctxt_switches")


def thread_cpu_seconds(pid):
    """CPU seconds and wake-ups (voluntary context switches) of each thread of
    a process, summed by thread name (the sound server's client loop, the main
    thread, the capture queues)."""
    by_name = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            task = f"{pid}/task/{tid}"
            cpu, woken = by_name.get(name, (0, 0))
            by_name[name] = (cpu + exact_cpu_seconds(task), woken + wakeups(task))
        except OSError:
            continue  # the thread ended while we looked
    return by_name


def live_tasks(pid):
    return set(os.listdir(f"/proc/{pid}/task"))


class Sampler:
    def __init__(self, host_pid, server_pid):
        self.host, self.server = host_pid, server_pid
        self.peak = 0
        self.live_start = None
        self.samples = []
        self._stop = threading.Event()
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while not self._stop.wait(0.25):
            try:
                self.peak = max(self.peak, pss_kib(self.host))
            except OSError:
                return

    def mark_live(self):
        self.live_start = (time.monotonic(), cpu_seconds(self.host), cpu_seconds(self.server))

    def sample(self):
        self.samples.append((time.monotonic(), cpu_seconds(self.host), cpu_seconds(self.server),
                             pss_kib(self.host)))

    def quiet_share(self, seconds):
        """quillane's and the server's share of one core (percent) over a
        stretch in which nothing reads the accessibility tree: what the live
        audio path itself costs while the session listens."""
        return self.share_during(lambda: time.sleep(seconds))

    def share_during(self, action):
        """The same over the time action() takes."""
        # VELQUOR_PROFILE_DIR=folder records where that time goes (perf, both
        # programs, call graphs) for the developer chasing a figure.
        profile_dir = os.environ.get("VELQUOR_PROFILE_DIR")
        recorders = []
        if profile_dir:
            os.makedirs(profile_dir, exist_ok=True)
            for name, pid in (("quillane", self.host), ("server", self.server)):
                recorders.append(subprocess.Popen(
                    ["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", "999", "-p", str(pid),
                     "-o", os.path.join(profile_dir, f"{name}.perf.data")]))
        t0 = time.monotonic()
        host0, server0 = self._exact(self.host), self._exact(self.server)
        action()
        t1 = time.monotonic()
        host1, server1 = self._exact(self.host), self._exact(self.server)
        for recorder in recorders:
            recorder.send_signal(2)  # SIGINT: perf writes its file and exits
        for recorder in recorders:
            recorder.wait(30)
        threads0, threads1 = host0[2], host1[2]
        share = lambda cpu: round(cpu / (t1 - t0) * 100, 2)
        threads = []
        for name, (cpu, woken) in threads1.items():
            cpu0, woken0 = threads0.get(name, (0, 0))
            threads.append((share(cpu - cpu0), name, round((woken - woken0) / (t1 - t0))))
        threads.sort(reverse=True)
        return (share(self._spent(host0, host1)), share(self._spent(server0, server1)),
                [(name, value, rate) for value, name, rate in threads if value > 0])

    @staticmethod
    def _exact(pid):
        return (live_tasks(pid), cpu_seconds(pid), thread_cpu_seconds(pid))

    @staticmethod
    def _spent(before, after):
        """CPU seconds between two readings: the scheduler's exact count of
        the threads, unless a thread ended meanwhile and took its time with
        it; then the whole process's count in 10 ms ticks."""
        if before[0] <= after[0]:
            return sum(cpu for cpu, _ in after[2].values()) - \
                sum(cpu for cpu, _ in before[2].values())
        return after[1] - before[1]

    def report(self):
        self._stop.set()
        t0, h0, s0 = self.live_start
        t1, h1, s1, steady = self.samples[0]
        minutes = (t1 - t0) / 60
        return [("quillane peak PSS", round(self.peak / 1024, 1), "MiB"),
                ("quillane steady PSS during the live session", round(steady / 1024, 1), "MiB"),
                ("quillane CPU per minute of live session", round((h1 - h0) / minutes, 2),
                 "s/min"),
                ("quillane share of one core during the live session",
                 round((h1 - h0) / (t1 - t0) * 100, 2), "%"),
                ("server CPU per minute of live session", round((s1 - s0) / minutes, 2),
                 "s/min")]
