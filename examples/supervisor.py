"""A supervisor-style start: one role per child process.

The parent builds the client, forks one child per role and waits. Each child
renews what it inherited with reset_after_fork(), records the parent with
watch_parent_pid() (so that it ends when the supervisor is gone), installs the
signal handlers and starts its one role; the worker child also runs its Python
worker threads (worker_threads.py). SIGTERM or SIGINT to the parent is passed
on to the children, which shut down gracefully and exit 0.

    python supervisor.py [database-url]      (default: the demo's SQLite file)

Enqueue jobs from another process meanwhile, for example:

    python demo_jobs.py [database-url]
"""

import os
import signal
import sys
import time

os.environ.setdefault("TAVRIN_LOG", "info")

from tavrin import Tavrin  # noqa: E402
from worker_threads import WorkerThreads  # noqa: E402
import demo_jobs  # noqa: E402

URL = sys.argv[1] if len(sys.argv) > 1 else "sqlite://tavrin_demo.db"
ROLES = ("dispatcher", "scheduler", "worker")


def run_role(tv, role):
    """The body of one child: never returns; the graceful shutdown ends the process."""
    tv.reset_after_fork()
    tv.watch_parent_pid()
    tv.setup_signal_handler()
    if role == "dispatcher":
        tv.spawn_dispatcher()
    elif role == "scheduler":
        tv.spawn_scheduler()
    else:
        tv.spawn_job_claim_poller()
        WorkerThreads(tv, tv.worker_threads).start()
    while True:
        # Signals are handled between these sleeps; an orphaned child ends itself.
        time.sleep(0.5)
        if tv.is_orphaned():
            tv.graceful_shutdown()


def main():
    tv = Tavrin(URL)
    tv.create_tables()
    demo_jobs.register(tv)
    children = {}
    for role in ROLES:
        pid = os.fork()
        if pid == 0:
            run_role(tv, role)
        children[pid] = role
        print(f"started {role} (pid {pid})", flush=True)

    def pass_on(signum, _frame):
        for pid in children:
            os.kill(pid, signum)

    signal.signal(signal.SIGTERM, pass_on)
    signal.signal(signal.SIGINT, pass_on)
    while children:
        pid, status = os.wait()
        print(f"{children.pop(pid)} (pid {pid}) exited with {os.waitstatus_to_exitcode(status)}", flush=True)


if __name__ == "__main__":
    main()
