"""A worker process killed with SIGKILL in the middle of a job: the next
worker's start-up sweep fails the orphaned claim, and the job is run again
after a retry. Nothing is lost."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path


from conftest import child_environment
from enqueue_checks import client_with
from tavrin import ActiveJob

CHILD = Path(__file__).with_name("killed_worker_child.py")


class Slow(ActiveJob):
    ran = []

    def perform(self, label):
        Slow.ran.append(label)


def wait_until(check, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("timed out")


def test_job_of_a_killed_worker_is_swept_and_run_again(database, no_queue_file, tmp_path):
    Slow.ran = []
    marker = tmp_path / "started"
    with client_with(database, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Slow)
        job = Slow.perform_later("important")
        child = subprocess.Popen(
            [sys.executable, str(CHILD), database.url, database.prefix, str(marker)], env=child_environment()
        )
        try:
            wait_until(marker.exists)
        finally:
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
        claimed = f"SELECT process_id FROM {database.prefix}_claimed_executions WHERE job_id = {job.id}"
        [[process_id]] = database.query(claimed)
        # The killed process never deregistered; its row goes as a supervisor's pruning would remove it.
        database.query(f"DELETE FROM {database.prefix}_processes WHERE id = {process_id}")

        tv.spawn_job_claim_poller()  # the next worker: its start-up sweep fails the orphan
        failed = f"SELECT job_id FROM {database.prefix}_failed_executions WHERE job_id = {job.id}"
        wait_until(lambda: database.query(failed))
        assert database.query(claimed) == []

        tv.retry_failed(job.id)
        tv.pick_job().perform()  # claimed again by this process's worker
        assert Slow.ran == ["important"]
