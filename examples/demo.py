"""A small application that runs jobs end to end on the default SQLite database.

It declares a few job classes (one fails once and is retried, one has a
concurrency limit, one is enqueued with a delay, one is a recurring task from
recurring.yml), enqueues them, starts the dispatcher, the scheduler and the
worker's claim loop with spawn_all(), runs a small pool of Python worker
threads (see worker_threads.py), prints what happened to each job and ends
with a graceful shutdown.

Run it from this folder (scripts/demo.sh does): python demo.py
"""

import datetime
import os
import sqlite3
import sys
import threading
import time

# Keep the demo's own output readable: only warnings and errors from the queue.
os.environ.setdefault("TAVRIN_LOG", "error")

from tavrin import ActiveJob, RetryStrategy, Tavrin  # noqa: E402
from worker_threads import WorkerThreads  # noqa: E402

DATABASE = "tavrin_demo.db"
# The longest the demo waits for its jobs before it reports what it has.
PATIENCE = 30.0
STARTED = time.monotonic()


class Journal:
    """What the jobs did, in the order they did it, from every worker thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def note(self, job, what):
        with self.lock:
            self.entries.append((time.monotonic() - STARTED, threading.current_thread().name, job, what))

    def count(self, job_class, what):
        with self.lock:
            return sum(1 for _, _, job, done in self.entries if job.startswith(job_class) and done == what)


journal = Journal()


def fresh_database():
    """Each run starts empty, so a concurrency slot left by an earlier run blocks nothing."""
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(DATABASE + suffix):
            os.remove(DATABASE + suffix)


fresh_database()
tv = Tavrin(
    f"sqlite://{DATABASE}",
    worker_threads=4,
    # Short ticks, so the delayed job and the retry come due while you watch.
    dispatcher_polling_interval=0.2,
    worker_polling_interval=0.1,
)
tv.create_tables()


class CardDeclined(Exception):
    pass


@tv.register_job
class ChargeCard(ActiveJob):
    """Declined the first time: retried once a second has passed."""

    retry_on = [RetryStrategy(CardDeclined, datetime.timedelta(seconds=1), 3, None)]
    declined = set()

    def perform(self, order):
        if order not in ChargeCard.declined:
            ChargeCard.declined.add(order)
            journal.note(f"ChargeCard({order})", "declined, will be retried")
            raise CardDeclined(f"order {order}")
        journal.note(f"ChargeCard({order})", "charged")


@tv.register_job
class ResizeImage(ActiveJob):
    """One resize per album at a time: a second one waits, blocked, for the first."""

    queue = "media"
    concurrency_limit = 1

    def concurrency_key(self, album, image):
        return album

    def perform(self, album, image):
        journal.note(f"ResizeImage({album}, {image})", "started")
        time.sleep(0.3)
        journal.note(f"ResizeImage({album}, {image})", "done")


@tv.register_job
class SendReminder(ActiveJob):
    """Enqueued with a delay: it waits in the scheduled executions until it is due."""

    queue = "mail"

    def perform(self, user_id):
        journal.note(f"SendReminder({user_id})", "sent")


@tv.register_job
class SendWelcomeEmail(ActiveJob):
    queue = "mail"

    def perform(self, user_id):
        journal.note(f"SendWelcomeEmail({user_id})", "sent")


@tv.register_job
class Heartbeat(ActiveJob):
    """The recurring task of recurring.yml."""

    def perform(self, source):
        journal.note(f"Heartbeat({source})", "beat")


def enqueue_all():
    SendWelcomeEmail.perform_later(42)
    ChargeCard.perform_later(1001)
    ResizeImage.perform_later("holiday", "beach.jpg")
    ResizeImage.perform_later("holiday", "sunset.jpg")
    ResizeImage.perform_later("family", "cake.jpg")
    SendReminder.perform_later(42, _scheduled_at=time.time() + 2)


def everything_ran():
    return (
        journal.count("ChargeCard", "charged") == 1
        and journal.count("ResizeImage", "done") == 3
        and journal.count("SendReminder", "sent") == 1
        and journal.count("SendWelcomeEmail", "sent") == 1
        and journal.count("Heartbeat", "beat") >= 2
    )


def job_states():
    """Each stored job with where it ended: finished, failed, or still waiting somewhere."""
    with sqlite3.connect(DATABASE) as db:
        rows = db.execute("SELECT id, class_name, queue_name, finished_at FROM tavrin_jobs ORDER BY id").fetchall()
        states = []
        for job_id, class_name, queue_name, finished_at in rows:
            where = "finished" if finished_at else "?"
            for table in ("failed", "ready", "scheduled", "blocked", "claimed"):
                if db.execute(f"SELECT 1 FROM tavrin_{table}_executions WHERE job_id = ?", (job_id,)).fetchone():
                    where = table
            states.append((job_id, class_name, queue_name, where))
        return states


def report():
    print(f"{'time':>6}  {'thread':<9} {'job':<30} what")
    for elapsed, thread, job, what in journal.entries:
        print(f"{elapsed:>5.1f}s  {thread:<9} {job:<30} {what}")
    print()
    print(f"{'id':>3}  {'class':<17} {'queue':<8} state")
    for job_id, class_name, queue_name, where in job_states():
        print(f"{job_id:>3}  {class_name:<17} {queue_name:<8} {where}")


enqueue_all()
tv.spawn_all()
threads = WorkerThreads(tv, 4)
threads.start()
deadline = time.monotonic() + PATIENCE
while not everything_ran() and time.monotonic() < deadline:
    time.sleep(0.1)
report()
complete = everything_ran()
print()
print("every job ran" if complete else f"some jobs did not run within {PATIENCE:.0f} s")
print("graceful shutdown")
sys.stdout.flush()
# Waits for the roles to finish their drain, then ends the process: 0 on success.
if not complete:
    tv.close()
    sys.exit(1)
tv.graceful_shutdown()
