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

A worker whose memory stays above `worker_max_rss_mb` drains and exits with
status 75, a planned recycle: the parent starts a new worker in its slot,
unless it is stopping itself. Any other exit is only reported.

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
RECYCLED = 75  # the exit status of a worker's planned memory recycle
# What the parent waits for: a signal to pass on to its children, or a child's end.
WAITED = {signal.SIGTERM, signal.SIGINT, signal.SIGCHLD}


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
    # Blocked since the fork, for the parent's waits: one passed on meanwhile is handled now.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, WAITED)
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


def start_child(tv, role, slot):
    """Forks the child of `role` in `slot`; its pid."""
    pid = os.fork()
    if pid == 0:
        run_role(tv, role, slot)
    print(f"started {role} (pid {pid})", flush=True)
    return pid


def main():
    # Signals are taken one at a time by the loop below, never by a handler: a
    # child started in place of another is listed before the next SIGTERM.
    # Blocked before the client starts its threads, which keep this mask.
    signal.pthread_sigmask(signal.SIG_BLOCK, WAITED)
    tv = Tavrin(URL)
    tv.create_tables()
    demo_jobs.register(tv)
    children = {}  # pid: (role, slot)
    for role, slot in plan_children(tv):
        children[start_child(tv, role, slot)] = (role, slot)
    stopping = False
    while children:
        signum = signal.sigwaitinfo(WAITED).si_signo
        if signum != signal.SIGCHLD:
            stopping = True
            for pid in children:
                os.kill(pid, signum)
            continue
        # One SIGCHLD may stand for several ends.
        while children and (ended := os.waitpid(-1, os.WNOHANG))[0]:
            pid, status = ended
            role, slot = children.pop(pid)
            code = os.waitstatus_to_exitcode(status)
            print(f"{role} (pid {pid}) exited with {code}", flush=True)
            if role == "worker" and code == RECYCLED and not stopping:
                children[start_child(tv, role, slot)] = (role, slot)


if __name__ == "__main__":
    main()
