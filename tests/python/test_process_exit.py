"""A program may end while its daemon threads are inside the module and its clients are alive."""

import subprocess
import sys

import pytest

import tavrin
from conftest import child_environment, free_port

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


# Daemon threads pick and perform jobs that wait in short naps, so that they
# ask for the interpreter lock again while it shuts down; the roles run, and
# the dashboard serves when a port is given. The program ends with no close()
# once a job is being performed.
WORKING = """
import sys, threading, time
from tavrin import ActiveJob, Tavrin

url, prefix, port, ending = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
client = Tavrin(url, table_name_prefix=prefix)
performing = threading.Event()


class Nap(ActiveJob):
    def perform(self, n):
        performing.set()
        for _ in range(20):
            time.sleep(0.002)


client.register_job_class(Nap)
client.spawn_all()
if port:
    client.start_control_plane(f"127.0.0.1:{port}")


def work():
    while True:
        client.pick_job().perform()


for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
for n in range(40):
    Nap.perform_later(n)
performing.wait(60)
if ending == "sys.exit":
    sys.exit(0)
"""


@pytest.mark.parametrize(
    "dashboard, ending", [(True, "sys.exit"), (False, "sys.exit"), (True, "return")], ids=["dashboard", "roles", "return"]
)
def test_ending_while_threads_perform_jobs_exits_normally(database, no_queue_file, dashboard, ending):
    tavrin.Tavrin(database.url, table_name_prefix=database.prefix).create_tables()
    runs = [
        subprocess.Popen(
            [sys.executable, "-c", WORKING, database.url, database.prefix, str(free_port() if dashboard else 0), ending],
            env=child_environment(),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        for _ in range(4)
    ]
    ended = [(run.wait(timeout=60), run.stderr.read()) for run in runs]
    assert ended == [(0, "")] * len(runs)
