"""The children a supervisor forks, as the queue file asks for them: the plan, and the example supervisor that
follows it."""

import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import tavrin
from conftest import child_environment, wait_for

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


def start_example_supervisor(database, workdir, log, **environment):
    """examples/supervisor.py on `database`, run from a copy in `workdir`, writing to `log`."""
    for name in ("supervisor.py", "worker_threads.py", "demo_jobs.py"):
        shutil.copy(EXAMPLES / name, workdir / name)
    with open(log, "w") as output:
        return subprocess.Popen(
            [sys.executable, "supervisor.py", database.url],
            cwd=workdir,
            env=child_environment(TAVRIN_TABLE_NAME_PREFIX=database.prefix, TAVRIN_LOG="warn", **environment),
            stdout=output,
            stderr=subprocess.STDOUT,
        )


def stop(supervisor):
    """SIGTERM, as a service manager stops it; one that does not end is killed, its orphaned children then end."""
    supervisor.send_signal(signal.SIGTERM)
    try:
        supervisor.wait(timeout=60)
    except subprocess.TimeoutExpired:
        supervisor.kill()
        raise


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
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    rows = sorted([role.capitalize()] for role in started if role != "scheduler")
    log = no_queue_file / "supervisor.log"
    supervisor = start_example_supervisor(database, no_queue_file, log)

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
        stop(supervisor)
    lines = log.read_text().splitlines()
    assert sorted(line.split()[1] for line in lines if line.startswith("started ")) == started, lines
    exits = [line for line in lines if " exited with " in line]
    assert len(exits) == len(started) and all(line.endswith("exited with 0") for line in exits), lines
    assert supervisor.returncode == 0


PID = re.compile(r"[(\[]pid (\d+)[)\]]")


def pids(lines, text):
    """The pids that the lines holding `text` name: "started worker (pid 7)", "[pid 7] hello, ..."."""
    return [int(PID.search(line).group(1)) for line in lines if text in line]


def greetings(lines):
    """{visitor: pid} of the demo's greetings; a job thread's line may run into another's."""
    found = re.findall(r"\[pid (\d+)\] hello, visitor (\d+)", "\n".join(lines))
    return {int(visitor): int(pid) for pid, visitor in found}


# A worker whose memory stays above its limit drains and ends with status 75, for whatever runs it to start the
# next: the example supervisor starts one in its place, every time, and a SIGTERM still ends it with every child.
# The supervisor's own loop is what is tested: one backend serves.
@pytest.mark.parametrize("database", ["sqlite"], indirect=True)
def test_the_example_supervisor_replaces_a_worker_recycled_for_its_memory(database, no_queue_file):
    log = no_queue_file / "supervisor.log"
    supervisor = start_example_supervisor(
        database, no_queue_file, log, TAVRIN_WORKER_MAX_RSS_MB="1", TAVRIN_WORKER_MEMORY_CHECK_INTERVAL="1"
    )

    def lines():
        return log.read_text().splitlines()

    try:
        assert wait_for(lambda: pids(lines(), "exited with 75"), 60), lines()
        recycled = pids(lines(), "exited with 75")[0]
        subprocess.run(
            [sys.executable, "-c", f"import demo_jobs; demo_jobs.enqueue({database.url!r}, 20)"],
            cwd=no_queue_file,
            env=child_environment(TAVRIN_TABLE_NAME_PREFIX=database.prefix, TAVRIN_LOG="warn"),
            check=True,
            timeout=60,
        )
        assert wait_for(lambda: len(greetings(lines())) == 20, 60), lines()
        assert set(greetings(lines()).values()) <= set(pids(lines(), "started worker")) - {recycled}, lines()
    finally:
        stop(supervisor)
    lines = log.read_text().splitlines()
    assert sorted(pids(lines, "started ")) == sorted(pids(lines, " exited with ")), lines
    assert supervisor.returncode == 0
