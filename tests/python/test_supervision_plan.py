"""The children a supervisor forks, as the queue file asks for them: the plan, and the example supervisor that
follows it."""

import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import tavrin
from conftest import child_environment

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture
def plan(no_queue_file, monkeypatch):
    """plan(queue_file, recurring=False): the plan in a directory holding that queue file."""
    monkeypatch.delenv("RECURRING_SCHEDULE", raising=False)
    monkeypatch.delenv("TAVRIN_RECURRING_SCHEDULE", raising=False)
    client = tavrin.Tavrin("sqlite::memory:")

    def read(queue_file, recurring=False):
        if queue_file is not None:
            (no_queue_file / "queue.yml").write_text(textwrap.dedent(queue_file))
        if recurring:
            (no_queue_file / "recurring.yml").write_text("{}\n")
        return client.supervisor_plan_from_config()

    yield read
    client.close()


@pytest.mark.parametrize(
    "queue_file, recurring, expected",
    [
        (None, True, None),
        ("workers: [{queues: '*'}]\ndispatchers: [{batch_size: 5}]\n", True, None),
        ("workers: [{processes: 2}]\n", False, {"worker": 2}),
        ("workers: [{processes: 2}]\n", True, {"worker": 2, "scheduler": 1}),
        ("workers: [{queues: a}, {queues: b}]\n", False, {"worker": 2}),
        ("workers: [{processes: 0}]\ndispatchers: [{processes: 3}]\n", True, {"dispatcher": 3, "scheduler": 1}),
        ("workers: [{processes: 1}]\ndispatchers: [{processes: 2}]\n", False, {"worker": 1, "dispatcher": 2}),
        ("workers: [\n", True, None),
    ],
)
def test_plan_from_the_queue_file(plan, queue_file, recurring, expected):
    result = plan(queue_file, recurring)
    assert result == expected
    if result is not None:
        assert list(result) == [key for key in ("worker", "dispatcher", "scheduler") if key in result]


def test_a_named_schedule_counts_without_existing(plan, monkeypatch):
    monkeypatch.setenv("TAVRIN_RECURRING_SCHEDULE", "/nonexistent/recurring.yml")
    assert plan("workers: [{processes: 3}]\n") == {"worker": 3, "scheduler": 1}


def test_the_environment_section_comes_from_tavrin_env_alone(no_queue_file, monkeypatch):
    (no_queue_file / "queue.yml").write_text(
        "development:\n  workers: [{processes: 1}]\nproduction:\n  workers: [{processes: 4}]\n"
    )
    client = tavrin.Tavrin("sqlite::memory:", env="production")
    assert client.supervisor_plan_from_config() is None
    monkeypatch.setenv("TAVRIN_ENV", "production")
    assert client.supervisor_plan_from_config() == {"worker": 4}
    monkeypatch.setenv("TAVRIN_ENV", "staging")
    assert client.supervisor_plan_from_config() is None
    client.close()


@pytest.mark.parametrize(
    "queue_file, started",
    [
        # Two worker processes and no dispatcher entry: scheduled jobs still need a dispatcher.
        ("workers:\n  - queues: '*'\n    processes: 2\n", ["dispatcher", "worker", "worker"]),
        ("workers: [{processes: 1}]\ndispatchers: [{processes: 2}]\n", ["dispatcher", "dispatcher", "worker"]),
        # No plan from the file: one child per role (the scheduler, without a schedule, registers no row).
        (None, ["dispatcher", "scheduler", "worker"]),
    ],
)
def test_the_example_supervisor_starts_the_children_the_queue_file_plans(database, no_queue_file, queue_file, started):
    for name in ("supervisor.py", "worker_threads.py", "demo_jobs.py"):
        shutil.copy(EXAMPLES / name, no_queue_file / name)
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    rows = sorted([role.capitalize()] for role in started if role != "scheduler")
    log = no_queue_file / "supervisor.log"
    with open(log, "w") as output:
        supervisor = subprocess.Popen(
            [sys.executable, "supervisor.py", database.url],
            cwd=no_queue_file,
            env=child_environment(TAVRIN_TABLE_NAME_PREFIX=database.prefix, TAVRIN_LOG="warn"),
            stdout=output,
            stderr=subprocess.STDOUT,
        )


    def running():
        try:
            return database.query(f"SELECT kind FROM {database.prefix}_processes ORDER BY kind")
        except subprocess.CalledProcessError:
            return None  # no tables yet

    try:
        deadline = time.monotonic() + 60
        while running() != rows:
            assert time.monotonic() < deadline, log.read_text()
            time.sleep(0.1)
    finally:
        supervisor.send_signal(signal.SIGTERM)
        supervisor.wait(timeout=60)
    lines = log.read_text().splitlines()
    assert sorted(line.split()[1] for line in lines if line.startswith("started ")) == started, lines
    exits = [line for line in lines if " exited with " in line]
    assert len(exits) == len(started) and all(line.endswith("exited with 0") for line in exits), lines
    assert supervisor.returncode == 0
