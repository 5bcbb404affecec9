"""A supervisor-style start: one role per child process, as many children as the queue file asks for.

The parent builds the client, plans its children and forks them:

- with a queue file that plans processes (supervisor_plan_from_config()), one
  worker child per worker slot (each entry's `processes`, 1 when absent), one
  dispatcher child per dispatcher slot, or one dispatcher when the file names
  none (scheduled jobs need one), and a scheduler when a recurring schedule is
  found;
- otherwise one worker, one dispatcher and one scheduler.

Each child renews what it inherited with reset_after_fork(), records the
parent with watch_parent_pid() (so that it ends when the supervisor is gone),
takes its slot of the queue file (apply_worker_config() or
apply_dispatcher_config(): the entry's queues, threads and intervals),
installs the signal handlers and starts its one role; a worker child also runs
its Python worker threads (worker_threads.py). SIGTERM or SIGINT to the parent
is passed on to the children, which shut down gracefully and exit 0.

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
DEFAULT_ROLES = ("dispatcher", "scheduler", "worker")


def plan_children(tv):
    """(role, slot) for each child. A slot numbers the child among the queue file's entries of its role; None
    where the settings the client was built with serve (they hold the file's first entries already)."""
    plan = tv.supervisor_plan_from_config()
    if plan is None:
        return [(role, None) for role in DEFAULT_ROLES]
    children = [(role, slot) for role, count in plan.items() for slot in range(count)]
    if "dispatcher" not in plan:
        children.append(("dispatcher", None))
    return children


def run_role(tv, role, slot):
    """The body of one child: never returns; the graceful shutdown ends the process."""
    tv.reset_after_fork()
    tv.watch_parent_pid()
    if slot is not None and role == "worker":
        tv.apply_worker_config(slot)
    elif slot is not None and role == "dispatcher":
        tv.apply_dispatcher_config(slot)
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
    for role, slot in plan_children(tv):
        pid = os.fork()
        if pid == 0:
            run_role(tv, role, slot)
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
