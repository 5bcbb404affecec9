"""A small application on the default SQLite database: it declares a few job
classes, enqueues them and shows where each job went.

Run it from this folder (scripts/demo.sh does): python demo.py
"""

import json
import os
import sqlite3
import time
from dataclasses import dataclass, field

# Keep the demo's own table readable: only warnings and errors from the queue.
os.environ.setdefault("TAVRIN_LOG", "warn")

from tavrin import AbortEnqueue, ActiveJob, Tavrin  # noqa: E402

DATABASE = "tavrin_demo.db"


@dataclass
class JobDescriptor:
    """One call of a bulk enqueue."""

    job_class: type
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    options: dict = field(default_factory=dict)


def fresh_database():
    """Each run starts empty, so a concurrency slot left by an earlier run blocks nothing."""
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(DATABASE + suffix):
            os.remove(DATABASE + suffix)


fresh_database()
tv = Tavrin(f"sqlite://{DATABASE}")
tv.create_tables()


@tv.register_job
class SendWelcomeEmail(ActiveJob):
    queue = "mail"

    def perform(self, user_id):
        print(f"welcome, user {user_id}")


@tv.register_job
class SendReminder(ActiveJob):
    """Enqueued with a delay: it waits in the scheduled executions until it is due."""

    queue = "mail"
    priority = 5

    def perform(self, user_id):
        print(f"reminder for user {user_id}")


@tv.register_job
class ResizeImage(ActiveJob):
    """One resize per album at a time: a second one waits, blocked, for the first."""

    queue = "media"
    concurrency_limit = 1

    def concurrency_key(self, album, image):
        return album

    def perform(self, album, image):
        print(f"resizing {image} of {album}")


MUTED_PARTNERS = {"quiet-co"}


@tv.register_job
class NotifyPartner(ActiveJob):
    """Its hook skips partners that asked for no notifications."""

    def before_enqueue(self):
        partner = json.loads(self.arguments)["arguments"][0]
        if partner in MUTED_PARTNERS:
            raise AbortEnqueue(f"{partner} is muted")

    def perform(self, partner):
        print(f"notifying {partner}")


def enqueue_all():
    in_an_hour = time.time() + 3600
    jobs = [
        SendWelcomeEmail.perform_later(42),
        SendReminder.perform_later(42, _scheduled_at=in_an_hour),
        ResizeImage.perform_later("holiday", "beach.jpg"),
        ResizeImage.perform_later("holiday", "sunset.jpg"),
        ResizeImage.perform_later("family", "cake.jpg"),
        NotifyPartner.perform_later("acme"),
        NotifyPartner.perform_later("quiet-co"),
    ]
    # Many calls at once: one transaction, results in the order given.
    jobs += tv.perform_all_later(
        [
            JobDescriptor(SendWelcomeEmail, (7,)),
            JobDescriptor(SendReminder, (7,), options={"wait": 600}),
            JobDescriptor(SendWelcomeEmail, (8,), options={"queue": "mail-bulk", "priority": 10}),
        ]
    )
    return jobs


def placement(db, job):
    """ready, scheduled or blocked: the execution table that holds the job."""
    if job.id is None:
        return "skipped by its hook"
    for where in ("ready", "scheduled", "blocked"):
        row = db.execute(f"SELECT 1 FROM tavrin_{where}_executions WHERE job_id = ?", (job.id,)).fetchone()
        if row:
            return where
    return "?"


def call_arguments(job):
    document = json.loads(job.arguments)
    return json.dumps(document["arguments"])


def show(jobs):
    header = f"{'id':>3}  {'class':<17} {'queue':<10} {'priority':>8}  {'arguments':<26} {'where'}"
    print(header)
    print("-" * len(header))
    with sqlite3.connect(DATABASE) as db:
        for job in jobs:
            job_id = "-" if job.id is None else job.id
            due = f" (due {job.scheduled_at:%H:%M:%S} UTC)" if placement(db, job) == "scheduled" else ""
            print(
                f"{job_id:>3}  {job.class_name:<17} {job.queue_name:<10} {job.priority:>8}  "
                f"{call_arguments(job):<26} {placement(db, job)}{due}"
            )


show(enqueue_all())
tv.close()
