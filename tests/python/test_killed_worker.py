"""A worker process that ends in the middle of a job, killed with SIGKILL or by its own graceful shutdown once the
wait for running jobs is over: the claim is left, the next worker's start-up sweep fails it once it belongs to no
process row, and the job is run again after a retry. Nothing is lost."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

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


ERROR = "Process crashed or was killed before job completion"


@pytest.mark.parametrize("ending", ["killed", "graceful"])
def test_job_of_a_worker_that_ended_in_the_middle_is_swept_and_run_again(database, no_queue_file, tmp_path, ending):
    Slow.ran = []
    marker = tmp_path / "started"
    with client_with(database, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Slow)
        job = Slow.perform_later("important")
        child = subprocess.Popen(
            [sys.executable, str(CHILD), database.url, database.prefix, str(marker), ending], env=child_environment()
        )
        try:
            wait_until(marker.exists)
        finally:
            if ending == "killed":
                os.kill(child.pid, signal.SIGKILL)
            assert child.wait(timeout=60) == (0 if ending == "graceful" else -signal.SIGKILL)
        claimed = f"SELECT process_id FROM {database.prefix}_claimed_executions WHERE job_id = {job.id}"
        [[process_id]] = database.query(claimed)
        row = f"SELECT id FROM {database.prefix}_processes WHERE id = {process_id}"
        if ending == "killed":
            # The killed process never deregistered; its row goes as a supervisor's pruning would remove it.
            database.query(f"DELETE FROM {database.prefix}_processes WHERE id = {process_id}")
        # The graceful drain left the running job claimed and deleted its own row.
        assert database.query(row) == []

        tv.spawn_job_claim_poller()  # the next worker: its start-up sweep fails the orphan
        failed = f"SELECT job_id, error FROM {database.prefix}_failed_executions WHERE job_id = {job.id}"
        wait_until(lambda: database.query(failed))
        assert ERROR in database.query(failed)[0][1]
        assert database.query(claimed) == []

        tv.retry_failed(job.id)
        tv.pick_job().perform()  # claimed again by this process's worker
        assert Slow.ran == ["important"]
