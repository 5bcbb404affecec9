"""A program may end while its daemon threads are inside the module and its clients are alive."""

import subprocess
import sys

import pytest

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
