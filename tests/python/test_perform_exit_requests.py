"""An exit request that a signal's handler raises into a job run by the main thread ends the program once the
job's outcome is stored; elsewhere a job's own exit request is its failure."""

import json
import signal
import subprocess
import sys
import threading

import pytest

from conftest import child_environment
from execution_checks import claimed_count, failure, finished, follow_ups, rows

# The child takes one job of the class it is told, performs it on the thread it
# is told, and prints "ready" once the job waits for a signal.
PROGRAM = """
import signal, sys, threading, time
from tavrin import ActiveJob, Tavrin

url, prefix, job_class, where = sys.argv[1:]
client = Tavrin(url, table_name_prefix=prefix)
signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(3))
signal.signal(signal.SIGINT, signal.default_int_handler)


def wait_for_signal():
    print("ready", flush=True)
    while True:
        time.sleep(60)


class InPerform(ActiveJob):
    def perform(self):
        wait_for_signal()


class InAfterPerform(ActiveJob):
    def perform(self):
        pass

    def after_perform(self):
        wait_for_signal()


class InStep(ActiveJob):
    _continuation = None

    def perform(self):
        self._continuation.step("first", lambda: None)
        self._continuation.step("second", wait_for_signal)


class CaughtInStep(ActiveJob):
    _continuation = None

    def perform(self):
        try:
            self._continuation.step("second", wait_for_signal)
        except KeyboardInterrupt:
            print("caught by the job", flush=True)


class ExitsItself(ActiveJob):
    def perform(self):
        sys.exit(3)


cls = globals()[job_class]
client.register_job_class(cls)
cls.perform_later()
execution = client.drain_one()
print(f"job {execution.id}", flush=True)


def run():
    try:
        if where == "runnable":
            execution.runnable.perform(execution.job)
        else:
            execution.perform()
    finally:
        print(f"in flight: {client.in_flight_count()}", flush=True)
    print("perform returned", flush=True)


if where == "thread":
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
"""


def run_child(database, job_class, where, signum):
    """Runs the child until it ends, sending `signum` (when given) once its job waits; its exit status, output
    lines and standard error."""
    process = subprocess.Popen(
        [sys.executable, "-c", PROGRAM, database.url, database.prefix, job_class, where],
        env=child_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    watchdog = threading.Timer(120, process.kill)
    watchdog.start()
    try:
        lines = []
        if signum is not None:
            for line in process.stdout:
                lines.append(line.rstrip("\n"))
                if line.strip() == "ready":
                    process.send_signal(signum)
                    break
        out, err = process.communicate()
    finally:
        watchdog.cancel()
    return process.returncode, lines + out.splitlines(), err


def job_id_of(lines):
    return next(int(line.split()[1]) for line in lines if line.startswith("job "))


def stored_outcome(database, job_id):
    """What the run stored: ("failed", exception class), ("resumed",) or ("finished",); None for nothing."""
    record = failure(database, job_id)
    if record is not None:
        return ("failed", json.loads(record)["exception_class"])
    if finished(database, job_id):
        return ("resumed",) if follow_ups(database, job_id) else ("finished",)
    return None


def ready_again(database, job_id):
    return rows(database, f"SELECT COUNT(*) FROM {{p}}_ready_executions WHERE job_id = {job_id}") == [["1"]]


SIGINT_STATUS = -signal.SIGINT  # the interpreter ends itself by the signal after an unhandled KeyboardInterrupt


@pytest.mark.parametrize(
    "job_class, where, signum, status, outcome",
    [
        ("InPerform", "main", signal.SIGTERM, 3, ("failed", "SystemExit")),
        ("InPerform", "main", signal.SIGINT, SIGINT_STATUS, ("failed", "KeyboardInterrupt")),
        ("InAfterPerform", "main", signal.SIGTERM, 3, ("finished",)),
        ("InStep", "main", signal.SIGINT, SIGINT_STATUS, ("resumed",)),
        ("CaughtInStep", "main", signal.SIGINT, 0, ("finished",)),
        ("ExitsItself", "thread", None, 0, ("failed", "SystemExit")),
    ],
    ids=["sigterm", "sigint", "after-perform", "step", "caught-by-job", "own-exit-in-thread"],
)
def test_an_exit_request_ends_the_program_after_the_outcome_is_stored(
    client, database, job_class, where, signum, status, outcome
):
    returned, lines, err = run_child(database, job_class, where, signum)
    assert returned == status, err
    assert "in flight: 0" in lines
    assert ("perform returned" in lines) == (status == 0)
    if status == SIGINT_STATUS:
        # The job's own KeyboardInterrupt, with the frames from perform()'s caller to where it was raised.
        assert "in run\n" in err and "in wait_for_signal\n" in err, err
        assert err.rstrip().endswith("KeyboardInterrupt"), err
    else:
        assert err == ""
    job_id = job_id_of(lines)
    assert stored_outcome(database, job_id) == outcome
    assert claimed_count(database) == 0
    if outcome[0] == "failed":
        assert client.retry_failed(job_id)
        assert ready_again(database, job_id)


def test_runnable_perform_on_the_main_thread_ends_the_program_and_stores_nothing(client, database):
    returned, lines, err = run_child(database, "InPerform", "runnable", signal.SIGTERM)
    assert (returned, err) == (3, "")
    assert stored_outcome(database, job_id_of(lines)) is None
