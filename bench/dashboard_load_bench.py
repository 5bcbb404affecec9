"""Whether the dashboard slows the jobs, per backend (SQLite file, PostgreSQL, MariaDB).

a. Drain: --jobs no-op jobs (20,000) enqueued in bulk, then drained by one worker in
   this process, started as the examples start it (spawn_all() and `worker_threads`
   Python threads in pick_job() / perform() / notify_idle(), default settings); then
   pick-up, enqueue to perform start, of --samples jobs enqueued one at a time. Three
   ways: no dashboard; the dashboard served by this process (start_control_plane() on
   the worker's client) under load; the same load on a dashboard served by a process of
   its own on the same tables. The load: 20 clients loading pages in a loop (overview
   over 24 h and 7 days, the job lists, queues, processes) and 100 open /events streams,
   from two processes of their own. Printed: jobs/s, in-process / separate (goal >= 0.9),
   pick-up p50 / p99 (goal: in-process no worse than separate), what the load got, and on
   SQLite the write-ahead log's largest size during the drain (goal: at most 64 MB) and its size at the end
   of the run. --pages, --page-clients and --streams change the load, --modes the ways measured, and --busy
   N runs N processes that only spin, through each drain, to measure on a loaded machine.
b. Enqueues: an application thread of this process calls perform_later() every 50 ms
   through each drain and pick-up (the pick-up's own enqueues counted too); printed:
   calls and failures (goal: none).
c. Frozen database: a worker and the dashboard in a child process that reaches its
   database through a proxy of this run (tests/python/freezing_proxy.py), which then
   stops forwarding while the page load goes on; printed: how long /health and
   /static/chart.min.js take to answer, and with what (goals: 503 within the health
   bound; the file at once). SQLite has no server to freeze: a connection of another
   process holds the write lock instead.
d. Descriptors: a child process with a soft RLIMIT_NOFILE of 1,024 serves the dashboard
   and runs a worker; 1,000 idle connections are opened to the dashboard, then --fd-jobs
   jobs are enqueued and run while they stay open; printed: enqueue failures, jobs that
   did not run within the bound, failed jobs (goal: none).

    PYTHONPATH=build/dev .venv/bin/python bench/dashboard_load_bench.py [--quick] [--backends sqlite,postgres,mysql] [--parts a,c,d]

Every request goes to 127.0.0.1 and every loop of the load ends by itself (after
--load-limit seconds, a page client after 50,000 requests). The databases are those of
the tests (TAVRIN_TEST_POSTGRES_URL, TAVRIN_TEST_MYSQL_URL); each measurement has tables
of its own, dropped at its end.
"""

import argparse
import asyncio
import collections
import functools
import http.client
import json
import os
import queue
import resource
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from pathlib import Path

os.environ.setdefault("TAVRIN_LOG", "warn")

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "examples"), str(ROOT / "tests/python")]

import tavrin  # noqa: E402
from dashboard_bench import free_port, read_response, wait_until_listening  # noqa: E402
from drain_bench import percentile  # noqa: E402
from enqueue_bench import JobDescriptor, drop_tables, run_backends  # noqa: E402
from freezing_proxy import FreezingProxy, through  # noqa: E402
from tavrin import ActiveJob  # noqa: E402
from worker_threads import WorkerThreads  # noqa: E402

PAGES = [
    "/?hours=24", "/?hours=168", "/failed-jobs", "/in-progress-jobs", "/blocked-jobs", "/scheduled-jobs",
    "/finished-jobs", "/queues", "/workers",
]  # fmt: skip
PAGE_CLIENTS = 20
REQUESTS_PER_PAGE_CLIENT = 50_000  # a bound on the count besides the time; far above what a run sends
STREAMS = 100
IDLE_CONNECTIONS = 1000
NOFILE_SOFT_LIMIT = 1024
REQUEST_TIMEOUT = 30.0
BATCH = 1000
MODES = ["none", "in-process", "separate"]


class Counts:
    """No-op jobs started against a target, and each pick-up sample's latency."""

    def __init__(self):
        self.changed = threading.Condition()
        self.ran = 0
        self.target = 0
        self.pickups = {}

    def expect(self, target):
        with self.changed:
            self.ran, self.target = 0, target

    def ran_one(self):
        with self.changed:
            self.ran += 1
            self.changed.notify_all()

    def picked(self, sample, latency):
        with self.changed:
            self.pickups[sample] = latency
            self.changed.notify_all()

    def wait(self, condition, seconds):
        with self.changed:
            return self.changed.wait_for(condition, seconds)


counts = Counts()


class NoOp(ActiveJob):
    def perform(self):
        counts.ran_one()


class Tick(ActiveJob):
    """The application's own enqueues during the load, claimed after the drain's jobs and the samples."""

    priority = 10

    def perform(self):
        pass


class Probe(ActiveJob):
    """A pick-up sample, claimed before any job of a drain that ran out of time."""

    priority = -1

    def perform(self, sample, enqueued):
        counts.picked(sample, time.perf_counter() - enqueued)


def make_client(url, prefix):
    client = tavrin.Tavrin(url, table_name_prefix=prefix)
    for job_class in (NoOp, Tick, Probe):
        client.register_job_class(job_class)
    return client


def start_worker(client):
    client.spawn_all()
    WorkerThreads(client, client.worker_threads).start()


class Application(threading.Thread):
    """perform_later() every 50 ms until stopped; every enqueue through call() is counted."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client, self.stopping = client, threading.Event()
        self.lock = threading.Lock()
        self.calls, self.failures, self.first_error = 0, 0, None

    def run(self):
        while not self.stopping.wait(0.05):
            self.call(lambda: self.client.perform_later(Tick))

    def call(self, enqueue):
        try:
            enqueue()
            failed = None
        except Exception as error:  # noqa: BLE001 - any failure is what this counts
            failed = f"{type(error).__name__}: {error}"
        with self.lock:
            self.calls += 1
            if failed:
                self.failures += 1
                self.first_error = self.first_error or failed

    def stop(self):
        self.stopping.set()
        self.join()


# --- processes of this run ---------------------------------------------------


# A role's messages are marked lines of JSON on its stdout, which the module's log lines share.
MARK = "@@ "
LOG_LINES_SHOWN = 10


def say(message):
    print(MARK + json.dumps(message), flush=True)


class Role:
    """This script run as `--role NAME ARGS...` in a process of its own. Its stdout is read as it comes, so that
    its logging never waits: messages are kept, the first log lines passed on to stderr, the others counted."""

    def __init__(self, *args):
        command = [sys.executable, __file__, "--role", *map(str, args)]
        self.name = args[0]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.messages = queue.Queue()
        self.log_lines = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            if line.startswith(MARK):
                self.messages.put(json.loads(line[len(MARK) :]))
                continue
            self.log_lines += 1
            if self.log_lines <= LOG_LINES_SHOWN:
                sys.stderr.write(f"[{self.name}] {line}")
        self.messages.put(None)

    def hear(self, seconds=120):
        """The role's next message."""
        try:
            message = self.messages.get(timeout=seconds)
        except queue.Empty:
            raise RuntimeError(f"the {self.name} role said nothing within {seconds} s") from None
        if message is None:
            raise RuntimeError(f"the {self.name} role ended (status {self.process.wait()}) without a word")
        return message

    def tell(self, word):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()

    def finish(self, seconds=60):
        """The role's last message, once its stdin is closed."""
        self.process.stdin.close()
        message = self.hear(seconds)
        self.process.wait(seconds)
        return message

    def kill(self):
        self.process.kill()
        self.process.wait()


class Load:
    """The page clients and the event streams, each set in a process of its own."""

    def __init__(self, port, limit, streams=STREAMS, clients=PAGE_CLIENTS, pages=",".join(PAGES)):
        self.roles = [Role("pages", port, clients, limit, pages)]
        if streams:
            self.roles.append(Role("streams", port, streams, limit))

    def stop(self):
        return {key: value for role in self.roles for key, value in role.finish().items()}


class Dashboard:
    """start_control_plane() in a process of its own, on the given tables."""

    def __init__(self, url, prefix, port):
        self.role = Role("dashboard", url, prefix, port)
        assert self.role.hear() == "ready"

    def stop(self):
        self.role.kill()


def timed_get(port, path, timeout):
    """(status or None, seconds) of one GET on a new connection."""
    began = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        return response.status, time.perf_counter() - began
    except OSError:
        return None, time.perf_counter() - began
    finally:
        connection.close()


def new_tables(url):
    prefix = "bench" + uuid.uuid4().hex[:8]
    setup = tavrin.Tavrin(url, table_name_prefix=prefix)
    setup.create_tables()
    setup.close()
    return prefix


# --- a and b: drain, pick-up and enqueues under load ------------------------


class LogSize(threading.Thread):
    """The largest size of a SQLite file's write-ahead log, looked at every 5 ms until stopped."""

    def __init__(self, url):
        super().__init__(daemon=True)
        self.path, self.stopping, self.largest = urllib.parse.urlsplit(url).path + "-wal", threading.Event(), 0

    def run(self):
        while True:
            try:
                self.largest = max(self.largest, os.path.getsize(self.path))
            except FileNotFoundError:
                pass
            if self.stopping.wait(0.005):
                return

    def stop(self):
        self.stopping.set()
        self.join()
        return self.largest


def loaded_run(url, prefix, mode, args):
    client = make_client(url, prefix)
    port = free_port()
    dashboard = load = None
    busy = []
    application = Application(client)
    try:
        if mode == "in-process":
            client.start_control_plane(f"127.0.0.1:{port}")
        elif mode == "separate":
            dashboard = Dashboard(url, prefix, port)
        if mode != "none":
            wait_until_listening(port)
            load = Load(port, args.load_limit, args.streams, args.page_clients, args.pages)
            time.sleep(args.warm_up)
        for first in range(0, args.jobs, BATCH):
            client.perform_all_later([JobDescriptor(NoOp) for _ in range(min(BATCH, args.jobs - first))])
        counts.expect(args.jobs)
        application.start()
        log_size = LogSize(url) if url.startswith("sqlite:") else None
        if log_size:
            log_size.start()
        busy = [Role("busy", args.drain_limit) for _ in range(args.busy)]
        began = time.perf_counter()
        start_worker(client)
        complete = counts.wait(lambda: counts.ran >= counts.target, args.drain_limit)
        ran = counts.ran  # the jobs still waiting run during the pick-up, which must not count them
        rate = ran / (time.perf_counter() - began)
        largest_log = log_size.stop() if log_size else None
        for role in busy:
            role.kill()
        latencies, missed = pick_up(client, application, args.samples, args.pickup_limit)
        application.stop()
        served, load = load.stop() if load else None, None
        final_log = os.path.getsize(log_size.path) if log_size else None
        return {
            "rate": rate, "complete": complete, "ran": ran, "latencies": latencies, "missed": missed,
            "enqueues": application.calls, "enqueue_failures": application.failures,
            "first_error": application.first_error, "load": served, "largest_log": largest_log,
            "final_log": final_log, "load_average": os.getloadavg()[0],
        }  # fmt: skip
    finally:
        for role in busy:
            role.kill()
        application.stopping.set()
        if load:
            load.stop()
        client.close()
        if dashboard:
            dashboard.stop()


def pick_up(client, application, samples, limit):
    """Enqueue-to-start latencies in ms of jobs enqueued one at a time, and how many samples did not start:
    each waits 10 s at most, and none is taken once `limit` seconds have passed."""
    counts.pickups.clear()
    latencies = []
    deadline = time.monotonic() + limit
    for sample in range(samples):
        application.call(lambda: client.perform_later(Probe, sample, time.perf_counter()))
        if counts.wait(lambda: sample in counts.pickups, min(10, max(deadline - time.monotonic(), 0))):
            latencies.append(counts.pickups[sample] * 1000)
        if time.monotonic() >= deadline:
            break
        time.sleep(0.01 + 0.02 * (sample % 3) / 2)
    return latencies, samples - len(latencies)


# --- c: the database frozen ---------------------------------------------------


def frozen_database(backend, url, prefix, args):
    port = free_port()
    if backend == "sqlite":
        freezer = Role("sqlite-lock", urllib.parse.urlsplit(url).path)
        host_url = url
    else:
        parts = urllib.parse.urlsplit(url)
        freezer = FreezingProxy(parts.hostname, parts.port)
        host_url = through(url, freezer.port)
    host = Role("frozen-host", host_url, prefix, port)
    load = None
    try:
        assert host.hear() == "ready"
        wait_until_listening(port)
        before = timed_get(port, "/health", REQUEST_TIMEOUT)
        load = Load(port, args.load_limit, streams=0, clients=args.page_clients, pages=args.pages)
        time.sleep(args.warm_up)
        if backend == "sqlite":
            freezer.tell("lock")
            assert freezer.hear() == "locked"
        else:
            freezer.freeze()
        time.sleep(1)
        answers = {}
        probes = [
            threading.Thread(target=lambda p=path: answers.__setitem__(p, timed_get(port, p, args.frozen_limit)))
            for path in ("/health", "/static/chart.min.js")
        ]
        for probe in probes:
            probe.start()
        for probe in probes:
            probe.join()
        served, load = load.stop(), None
        return {"before": before, **answers, "load": served}
    finally:
        if load:
            load.stop()
        host.kill()
        if backend == "sqlite":
            freezer.kill()
        else:
            freezer.close()


# --- d: idle connections against the descriptor limit -------------------------


def idle_connections_run(url, prefix, args):
    port = free_port()
    host = Role("fd-host", url, prefix, port, args.fd_jobs, args.drain_limit)
    idle = None
    try:
        assert host.hear() == "ready"
        idle = Role("idle", port, IDLE_CONNECTIONS, args.load_limit)
        opened = idle.hear()
        host.tell("go")
        jobs = host.hear(args.drain_limit + 60)
        held = idle.finish()
        host.tell("count")
        stored = host.hear()
        return {**opened, **held, **jobs, **stored}
    finally:
        host.kill()
        if idle:
            idle.kill()


# --- the measurement per backend -------------------------------------------------


def measure(backend, url, args):
    results = {}
    parts = args.parts.split(",")
    modes = [mode for mode in MODES if mode in args.modes.split(",")]
    steps = [(mode, lambda prefix, m=mode: loaded_run(url, prefix, m, args)) for mode in modes if "a" in parts]
    if "c" in parts:
        steps.append(("frozen", lambda prefix: frozen_database(backend, url, prefix, args)))
    if "d" in parts:
        steps.append(("descriptors", lambda prefix: idle_connections_run(url, prefix, args)))
    for name, step in steps:
        prefix = new_tables(url)
        try:
            results[name] = step(prefix)
        finally:
            drop_tables(backend, url, prefix)
    return results


def answered(answer):
    status, seconds = answer
    return f"{status or 'no answer'} after {seconds:.3f} s"


def report(backend, results):
    for mode in MODES:
        if mode not in results:
            continue
        run = results[mode]
        p50, p99 = (percentile(run["latencies"], p) for p in (50, 99)) if run["latencies"] else (float("nan"),) * 2
        drained = "" if run["complete"] else f" (only {run['ran']:,} ran)"
        log = "" if run["largest_log"] is None else (f"; write-ahead log at most {run['largest_log'] / 1e6:,.1f} MB,"
                                                     f" {run['final_log'] / 1e6:,.1f} MB at the end")
        log += f"; load average {run['load_average']:.1f}"
        print(f"{backend:<8} {mode:<11} {run['rate']:>9,.0f}{drained} {p50:>8.1f} {p99:>8.1f} {run['missed']:>6}"
              f" {run['enqueues']:>8,} {run['enqueue_failures']:>6}  {load_summary(run['load'])}{log}")
        if run["first_error"]:
            print(f"{'':<8} first enqueue failure: {run['first_error']}")
    if "in-process" in results and "separate" in results:
        inside, apart = results["in-process"], results["separate"]
        ratio = inside["rate"] / apart["rate"]
        p99s = [percentile(run["latencies"], 99) if run["latencies"] else float("nan") for run in (inside, apart)]
        print(f"{backend:<8} in-process / separate: {ratio:.2f}x (goal >= 0.9); pick-up p99 {p99s[0]:.1f} ms in-process,"
              f" {p99s[1]:.1f} ms separate (goal: no worse)")
    if "frozen" in results:
        frozen = results["frozen"]
        what = "write lock held elsewhere" if backend == "sqlite" else "proxy frozen"
        print(f"{backend:<8} frozen ({what}): /health {answered(frozen['/health'])};"
              f" /static/chart.min.js {answered(frozen['/static/chart.min.js'])};"
              f" /health before {answered(frozen['before'])}; load {load_summary(frozen['load'])}")
    if "descriptors" in results:
        d = results["descriptors"]
        print(f"{backend:<8} soft limit {NOFILE_SOFT_LIMIT:,} ({d['descriptors']:,} open after the jobs),"
              f" idle connections {d['opened']:,} opened"
              f" ({d['refused']:,} refused, {d['closed']:,} closed by the server while held):"
              f" {d['jobs']:,} jobs, {d['enqueue_failures']} enqueue failures, {d['jobs'] - d['enqueue_failures'] - d['ran']}"
              f" not run within {d['seconds']:.0f} s, failed {d.get('failed', '?')}, still claimed"
              f" {d.get('in_progress', '?')}, still ready {d.get('ready', '?')}{d.get('error', '')}")


def load_summary(load):
    if not load:
        return ""
    statuses = ",".join(f"{status}:{count}" for status, count in sorted(load["statuses"].items()))
    summary = (f"pages {load['requests'] / load['seconds']:,.0f}/s p50 {load['p50'] * 1e3:.0f} ms"
               f" p99 {load['p99'] * 1e3:.0f} ms [{statuses}] {load['errors']} errors")
    if "streams_opened" in load:
        summary += f"; streams {load['streams_opened']} opened, {load['streams_refused']} refused, {load['streams_errors']} errors"
    return summary


# --- the roles, each run as `--role NAME ARGS...` in a process of its own ---------


def stdin_closed(loop, stop):
    sys.stdin.read()
    loop.call_soon_threadsafe(stop.set)


async def until_stopped(limit, clients):
    """Runs client(stop) for each client until stdin closes or `limit` seconds pass. Each client ends at its
    next look at `stop`; one still waiting then is cancelled (a cancellation alone can be lost in wait_for)."""
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=stdin_closed, args=(loop, stop), daemon=True).start()
    loop.call_later(limit, stop.set)
    began = time.perf_counter()
    tasks = [asyncio.create_task(client(stop)) for client in clients]
    await stop.wait()
    seconds = time.perf_counter() - began
    _, waiting = await asyncio.wait(tasks, timeout=1)
    for task in waiting:
        task.cancel()
    if waiting:
        await asyncio.wait(waiting, timeout=5)
    return seconds


async def page_client(port, pages, first, latencies, statuses, errors, stop):
    index = first
    while not stop.is_set() and index - first < REQUESTS_PER_PAGE_CLIENT:
        writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), REQUEST_TIMEOUT)
            while not stop.is_set() and index - first < REQUESTS_PER_PAGE_CLIENT:
                path = pages[index % len(pages)]
                index += 1
                began = time.perf_counter()
                writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                statuses[await asyncio.wait_for(read_response(reader), REQUEST_TIMEOUT)] += 1
                latencies.append(time.perf_counter() - began)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError):
            errors.append(1)
            await asyncio.sleep(0.1)
        finally:
            if writer:
                writer.close()


def pages_role(port, clients, limit, pages):
    latencies, statuses, errors, pages = [], collections.Counter(), [], pages.split(",")
    clients = [
        functools.partial(page_client, int(port), pages, i, latencies, statuses, errors) for i in range(int(clients))
    ]
    seconds = asyncio.run(until_stopped(float(limit), clients))
    latencies.sort()
    return {
        "requests": len(latencies), "seconds": seconds, "statuses": statuses, "errors": len(errors),
        "p50": percentile(latencies, 50) if latencies else float("nan"),
        "p99": percentile(latencies, 99) if latencies else float("nan"),
    }  # fmt: skip


async def stream_client(port, figures, stop):
    while not stop.is_set():
        writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), REQUEST_TIMEOUT)
            writer.write(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), REQUEST_TIMEOUT)
            if int(head.split()[1]) != 200:
                figures["streams_refused"] += 1
            else:
                figures["streams_opened"] += 1
                while not stop.is_set() and await reader.read(65536):
                    pass
                figures["streams_ended"] += 1
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError):
            figures["streams_errors"] += 1
        finally:
            if writer:
                writer.close()
        await asyncio.sleep(1)


def streams_role(port, count, limit):
    figures = collections.Counter(streams_opened=0, streams_refused=0, streams_ended=0, streams_errors=0)
    asyncio.run(until_stopped(float(limit), [functools.partial(stream_client, int(port), figures)] * int(count)))
    return dict(figures)


def idle_role(port, count, limit):
    """Opens `count` connections that send nothing, holds them until stdin closes; how many the server closed."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sockets, refused = [], 0
    for _ in range(int(count)):
        try:
            sockets.append(socket.create_connection(("127.0.0.1", int(port)), timeout=5))
        except OSError:
            refused += 1
    say({"opened": len(sockets), "refused": refused})
    threading.Thread(target=sys.stdin.read, daemon=True).start()
    deadline = time.monotonic() + float(limit)
    while time.monotonic() < deadline and threading.active_count() > 1:
        time.sleep(0.1)
    closed = 0
    for sock in sockets:
        sock.setblocking(False)
        try:
            closed += sock.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return {"closed": closed}


def busy_role(limit):
    """Spins until killed or for `limit` seconds at most."""
    deadline = time.monotonic() + float(limit)
    while time.monotonic() < deadline:
        pass


def dashboard_role(url, prefix, port):
    client = tavrin.Tavrin(url, table_name_prefix=prefix)
    client.start_control_plane(f"127.0.0.1:{port}")
    say("ready")
    sys.stdin.read()
    os._exit(0)


def frozen_host_role(url, prefix, port):
    client = make_client(url, prefix)
    start_worker(client)
    client.start_control_plane(f"127.0.0.1:{port}")
    say("ready")
    sys.stdin.read()
    os._exit(0)


def sqlite_lock_role(path):
    """Takes the database's write lock on "lock" and holds it until killed."""
    import sqlite3  # here only: imported before tavrin, it would keep SQLite's memory statistics on

    connection = sqlite3.connect(path, isolation_level=None, timeout=30)
    sys.stdin.readline()
    connection.execute("BEGIN IMMEDIATE")
    say("locked")
    sys.stdin.read()


def fd_host_role(url, prefix, port, jobs, limit):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (NOFILE_SOFT_LIMIT, hard))
    jobs, limit = int(jobs), float(limit)
    client = make_client(url, prefix)
    client.start_control_plane(f"127.0.0.1:{port}")
    say("ready")
    sys.stdin.readline()
    began = time.perf_counter()
    counts.expect(jobs)
    start_worker(client)
    application = Application(client)
    for _ in range(jobs):
        application.call(lambda: client.perform_later(NoOp))
    counts.wait(lambda: counts.ran >= jobs - application.failures, limit)
    descriptors = len(os.listdir("/proc/self/fd"))
    say({"jobs": jobs, "enqueue_failures": application.failures, "ran": counts.ran, "seconds": time.perf_counter() - began,
         "descriptors": descriptors})  # fmt: skip
    sys.stdin.readline()
    status, body = None, b""
    try:
        connection = http.client.HTTPConnection("127.0.0.1", int(port), timeout=REQUEST_TIMEOUT)
        connection.request("GET", "/health")
        response = connection.getresponse()
        status, body = response.status, response.read()
        stored = json.loads(body)["jobs"]
    except (OSError, ValueError, KeyError):
        stored = {"error": f" (health answered {status}: {body[:200]!r})"}
    say(stored)
    os._exit(0)


ROLES = {
    "pages": pages_role, "streams": streams_role, "idle": idle_role, "busy": busy_role, "dashboard": dashboard_role,
    "frozen-host": frozen_host_role, "sqlite-lock": sqlite_lock_role, "fd-host": fd_host_role,
}  # fmt: skip


def main():
    if sys.argv[1:2] == ["--role"]:
        say(ROLES[sys.argv[2]](*sys.argv[3:]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--backends", default="sqlite,postgres,mysql")
    parser.add_argument("--parts", default="a,c,d", help="a (with b), c, d (default all)")
    parser.add_argument("--jobs", type=int, default=20000, help="jobs drained per way (default 20000)")
    parser.add_argument("--samples", type=int, default=200, help="pick-up samples per way (default 200)")
    parser.add_argument("--fd-jobs", type=int, default=2000, help="jobs run while idle connections are held")
    parser.add_argument("--drain-limit", type=float, default=60, help="seconds a drain may take at most")
    parser.add_argument("--pickup-limit", type=float, default=30, help="seconds the pick-up samples may take at most")
    parser.add_argument("--frozen-limit", type=float, default=30, help="seconds to wait for an answer when frozen")
    parser.add_argument("--load-limit", type=float, default=300, help="seconds any load process runs at most")
    parser.add_argument("--warm-up", type=float, default=2, help="seconds of load before measuring")
    parser.add_argument("--pages", default=",".join(PAGES), help="the pages the clients load in turn, comma-separated")
    parser.add_argument("--page-clients", type=int, default=PAGE_CLIENTS, help=f"page clients (default {PAGE_CLIENTS})")
    parser.add_argument("--streams", type=int, default=STREAMS, help=f"open /events streams (default {STREAMS})")
    parser.add_argument("--modes", default=",".join(MODES), help="ways measured in part a (default all)")
    parser.add_argument("--busy", type=int, default=0, help="processes that only spin through each drain")
    parser.add_argument("--quick", action="store_true", help="a short run: 2,000 jobs, 30 samples, 200 jobs while connections are held")
    args = parser.parse_args()
    if args.quick:
        args.jobs, args.samples, args.fd_jobs, args.frozen_limit, args.warm_up = 2000, 30, 200, 10, 1
        args.drain_limit, args.pickup_limit = 30, 20
    header = (f"{'backend':<8} {'dashboard':<11} {'jobs/s':>9} {'p50 ms':>8} {'p99 ms':>8} {'missed':>6}"
              f" {'enqueues':>8} {'failed':>6}  load")  # fmt: skip
    run_backends(args, header, measure, report)


if __name__ == "__main__":
    main()
