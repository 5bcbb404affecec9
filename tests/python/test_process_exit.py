"""A program may end while its daemon threads are inside the module and its clients are alive."""

import signal
import subprocess
import sys

import pytest

import tavrin
from conftest import child_environment

# Daemon threads enqueue (single and bulk, through key and hook code) and make
# and drop clients without end; the main thread returns while they run.
PROGRAM = """
import sys, threading, time, types
from tavrin import ActiveJob, Tavrin

url, prefix = sys.argv[1], sys.argv[2]
client = Tavrin(url, table_name_prefix=prefix)
client.create_tables()


class Busy(ActiveJob):
    concurrency_limit = 1000

    def concurrency_key(self, n):
        return "k" + str(sum(range(n)) % 3)

    def before_enqueue(self):
        sum(range(50))


client.register_job_class(Busy)


def single():
    while True:
        Busy.perform_later(40)


def bulk():
    while True:
        client.perform_all_later([types.SimpleNamespace(job_class=Busy, args=(n,), kwargs={}, options={}) for n in range(5)])


def churn():
    while True:
        Tavrin(url, table_name_prefix=prefix).ping()


for target in (single, single, bulk, bulk, churn):
    threading.Thread(target=target, daemon=True).start()
time.sleep(0.3)
"""


def test_ending_while_daemon_threads_enqueue_exits_normally(database, no_queue_file):
    for run in range(5):
        ended = subprocess.run(
            [sys.executable, "-c", PROGRAM, database.url, database.prefix],
            env=child_environment(),
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert (run, ended.returncode, ended.stderr) == (run, 0, "")


# Daemon threads take jobs (from pick_job(), or from a queue that the runtime
# feeds) and perform them; the jobs wait in short naps, so that the threads
# ask for the interpreter lock again while it shuts down. The roles run, and
# the dashboard serves when asked for. The program ends with no close()
# once a job is being performed.
WORKING = """
import queue, sys, threading, time
from tavrin import ActiveJob, Tavrin

url, prefix, dashboard, ending, feed = sys.argv[1:]
client = Tavrin(url, table_name_prefix=prefix)
performing = threading.Event()


class Nap(ActiveJob):
    def perform(self, n):
        performing.set()
        for _ in range(20):
            time.sleep(0.002)


client.register_job_class(Nap)
client.spawn_all()
if dashboard == "dashboard":
    client.start_control_plane("127.0.0.1:0")


jobs = queue.Queue()
if feed == "bind_queue":
    client.bind_queue(jobs)
take = jobs.get if feed == "bind_queue" else client.pick_job


def work():
    while True:
        take().perform()


for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
for n in range(40):
    Nap.perform_later(n)
performing.wait(60)
if ending == "sys.exit":
    sys.exit(0)
"""


@pytest.mark.parametrize(
    "dashboard, ending, feed",
    [
        ("dashboard", "sys.exit", "pick_job"),
        ("none", "sys.exit", "pick_job"),
        ("dashboard", "return", "pick_job"),
        ("dashboard", "sys.exit", "bind_queue"),
    ],
    ids=["dashboard", "roles", "return", "queue"],
)
def test_ending_while_threads_perform_jobs_exits_normally(database, no_queue_file, dashboard, ending, feed):
    tavrin.Tavrin(database.url, table_name_prefix=database.prefix).create_tables()
    runs = [
        subprocess.Popen(
            [sys.executable, "-c", WORKING, database.url, database.prefix, dashboard, ending, feed],
            env=child_environment(),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        for _ in range(4)
    ]
    ended = [(run.wait(timeout=60), run.stderr.read()) for run in runs]
    assert ended == [(0, "")] * len(runs)


# Every thread waits in pick_job() and no job comes; the main thread's wait is
# the one a signal's handler interrupts.
PICKING = """
import signal, sys, threading, time
from tavrin import Tavrin

url, prefix, others = sys.argv[1], sys.argv[2], int(sys.argv[3])
client = Tavrin(url, table_name_prefix=prefix)
client.spawn_all()
signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
signal.signal(signal.SIGINT, signal.default_int_handler)
waiting = [threading.Event() for _ in range(others)]


def pick(entered):
    entered.set()
    client.pick_job()


for entered in waiting:
    threading.Thread(target=pick, args=(entered,), daemon=True).start()
for entered in waiting:
    entered.wait(60)
time.sleep(0.2)  # lets the others queue their picks before this one
print("picking", flush=True)
client.pick_job()
"""


@pytest.mark.parametrize("others", [1, 3])
@pytest.mark.parametrize(
    "signum, status, last_lines",
    [(signal.SIGTERM, 3, []), (signal.SIGINT, -signal.SIGINT, ["KeyboardInterrupt"])],
    ids=["sys.exit", "ctrl-c"],
)
def test_a_signal_ends_a_pick_that_waits_beside_others(database, no_queue_file, others, signum, status, last_lines):
    tavrin.Tavrin(database.url, table_name_prefix=database.prefix).create_tables()
    child = subprocess.Popen(
        [sys.executable, "-c", PICKING, database.url, database.prefix, str(others)],
        env=child_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert "picking\n" in iter(child.stdout.readline, "")  # after the module's log lines
        child.send_signal(signum)
        _, errors = child.communicate(timeout=60)
        assert (child.returncode, errors.strip().splitlines()[-1:]) == (status, last_lines)
    finally:
        child.kill()
        child.wait()
