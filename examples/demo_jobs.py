"""Job classes for the supervisor example, and a way to enqueue a few.

    python -c "import demo_jobs; demo_jobs.enqueue()"
"""

import os
import sys

from tavrin import ActiveJob, Tavrin


class Greet(ActiveJob):
    def perform(self, name):
        print(f"[pid {os.getpid()}] hello, {name}", flush=True)


class Heartbeat(ActiveJob):
    """The recurring task of recurring.yml."""

    def perform(self, source):
        print(f"[pid {os.getpid()}] heartbeat from {source}", flush=True)


def register(tv):
    for job_class in (Greet, Heartbeat):
        tv.register_job_class(job_class)


def enqueue(url="sqlite://tavrin_demo.db", count=5):
    tv = Tavrin(url)
    register(tv)
    for i in range(count):
        Greet.perform_later(f"visitor {i}")
    tv.close()


if __name__ == "__main__":
    enqueue(*sys.argv[1:2])
