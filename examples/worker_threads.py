"""The loop of a process's Python worker threads.

The module claims jobs on its own runtime and hands each claimed job to one
Python thread; running those threads is the caller's part. Each thread waits
in pick_job() (without the interpreter lock), performs the job it gets, and
tells the claim loop it is free again. pick_job() raises RuntimeError once the
client shuts down (close(), graceful_shutdown(), a lost supervisor), which
ends the thread.

    threads = WorkerThreads(client, 4)
    threads.start()
    ...
    client.graceful_shutdown()
"""

import logging
import threading

log = logging.getLogger(__name__)


def work(client):
    """One worker thread: pick, perform, report idle, until shutdown."""
    while True:
        try:
            execution = client.pick_job()
        except RuntimeError:
            return  # the client is shutting down
        try:
            # The outcome (finished, retried, failed...) is stored by perform() itself.
            execution.perform()
        except Exception:
            log.exception("performing a job failed")
        finally:
            client.notify_idle()


class WorkerThreads:
    """`count` daemon threads running work(client)."""

    def __init__(self, client, count):
        self.threads = [
            threading.Thread(target=work, args=(client,), name=f"worker-{i}", daemon=True) for i in range(count)
        ]

    def start(self):
        for thread in self.threads:
            thread.start()

    def join(self, timeout=None):
        for thread in self.threads:
            thread.join(timeout)
