import subprocess
import sys
import textwrap

import pytest

from conftest import child_environment
from tavrin import Tavrin

MEMORY = "sqlite::memory:"

SNAPSHOT_KEYS = [
    "notify_throttle_interval",
    "process_heartbeat_interval",
    "process_alive_threshold",
    "shutdown_timeout",
    "clear_finished_jobs_after",
    "cleanup_interval",
    "default_concurrency_control_period",
    "dispatcher_polling_interval",
    "dispatcher_concurrency_maintenance_interval",
    "control_plane_sse_interval",
    "worker_polling_interval",
    "worker_memory_check_interval",
    "worker_memory_graceful_timeout",
    "dispatcher_batch_size",
]


@pytest.fixture
def queue_file(no_queue_file):
    """write(text): the queue file of the working directory."""

    def write(text):
        (no_queue_file / "queue.yml").write_text(textwrap.dedent(text))

    return write


@pytest.fixture
def make_client():
    clients = []

    def make(**kwargs):
        client = Tavrin(MEMORY, **kwargs)
        clients.append(client)
        return client

    yield make
    for client in clients:
        client.close()


def entries(weights, role):
    """A queue file whose `role` entries have these `processes` (None: absent), told apart by threads/batch size."""
    lines = [f"{role}:"]
    for index, weight in enumerate(weights):
        marker = f"threads: {index + 1}" if role == "workers" else f"batch_size: {index + 1}"
        lines.append(f"  - {marker}" + ("" if weight is None else f"\n    processes: {weight}"))
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize(
    "role, method", [("workers", "apply_worker_config"), ("dispatchers", "apply_dispatcher_config")]
)
@pytest.mark.parametrize(
    "weights, slot, expected",
    [
        ([2, 3], 0, (0, 0)),
        ([2, 3], 1, (0, 1)),
        ([2, 3], 2, (1, 0)),
        ([2, 3], 4, (1, 2)),
        ([0, 1], 0, (1, 0)),
        ([None, None], 1, (1, 0)),
        ([None, 2, 0, 1], 3, (3, 0)),
    ],
)
def test_slot_maps_to_its_entry(queue_file, make_client, role, method, weights, slot, expected):
    queue_file(entries(weights, role))
    client = make_client()
    assert getattr(client, method)(slot) is None
    assert client._proc_slot() == expected
    # The chosen entry's own setting is the one laid over.
    if role == "workers":
        assert client.worker_threads == expected[0] + 1
    else:
        assert client._config_snapshot()["dispatcher_batch_size"] == expected[0] + 1


@pytest.mark.parametrize(
    "text, slot, message",
    [
        (
            entries([2, 3], "workers"),
            5,
            r"^apply_worker_config: slot 5 out of range \(have 5 total worker processes across 2 entries\)$",
        ),
        (
            "workers: []\n",
            0,
            r"^apply_worker_config: slot 0 out of range \(have 0 total worker processes across 0 entries\)$",
        ),
        (
            entries([None, 0], "dispatchers"),
            1,
            r"^apply_dispatcher_config: slot 1 out of range \(have 1 total dispatcher processes across 2 entries\)$",
        ),
    ],
)
def test_slot_outside_the_plan_changes_nothing(queue_file, make_client, text, slot, message):
    queue_file(text)
    client = make_client()
    method = "apply_worker_config" if text.startswith("workers") else "apply_dispatcher_config"
    client.quiet()
    with pytest.raises(IndexError, match=message):
        getattr(client, method)(slot)
    assert client._proc_slot() is None
    assert client.is_quiet  # still the same context


@pytest.mark.parametrize("method", ["apply_worker_config", "apply_dispatcher_config"])
def test_without_queue_file_the_slot_is_recorded_and_the_context_replaced(no_queue_file, make_client, method):
    client = make_client(worker_threads=4)
    before = client._config_snapshot()
    client.quiet()
    assert getattr(client, method)(slot_index=7) is None
    assert client._proc_slot() == (0, 7)
    assert client._config_snapshot() == before
    assert client.worker_threads == 4
    assert not client.is_quiet  # fresh tokens


def test_worker_entry_overrides_explicit_settings(queue_file, make_client):
    queue_file(
        """
        workers:
          - threads: 2
            polling_interval: 0.25
        """
    )
    client = make_client(worker_threads=8, worker_polling_interval=3)
    assert client.worker_threads == 8
    client.apply_worker_config(0)
    assert client.worker_threads == 2
    assert client._config_snapshot()["worker_polling_interval"] == 0.25


@pytest.mark.parametrize(
    "text, method, setting",
    [
        ("workers: [{polling_interval: .inf}]", "apply_worker_config", "worker_polling_interval"),
        (
            "dispatchers: [{polling_interval: 18446744073709551615}]",
            "apply_dispatcher_config",
            "dispatcher_polling_interval",
        ),
        (
            "dispatchers: [{concurrency_maintenance_interval: 1.0e+300}]",
            "apply_dispatcher_config",
            "dispatcher_concurrency_maintenance_interval",
        ),
    ],
)
def test_entry_interval_past_the_clocks_range_is_held_at_its_longest(no_queue_file, make_client, text, method, setting):
    client = make_client()
    (no_queue_file / "queue.yml").write_text(text)
    getattr(client, method)(0)
    assert client._config_snapshot()[setting] == 2305843009.0


def test_dispatcher_entry_leaves_explicit_settings(queue_file, make_client):
    queue_file(
        """
        dispatchers:
          - batch_size: 7
            polling_interval: 0.5
            concurrency_maintenance_interval: 30
            concurrency_maintenance: false
        """
    )
    explicit = make_client(dispatcher_batch_size=100, dispatcher_polling_interval=2)
    explicit.apply_dispatcher_config(0)
    snapshot = explicit._config_snapshot()
    assert snapshot["dispatcher_batch_size"] == 100
    assert snapshot["dispatcher_polling_interval"] == 2.0
    assert snapshot["dispatcher_concurrency_maintenance_interval"] == 30.0
    assert explicit._dispatcher_concurrency_maintenance() is False

    # The constructor already laid the first entry over; the slot's entry is laid again.
    plain = make_client()
    plain.apply_dispatcher_config(0)
    snapshot = plain._config_snapshot()
    assert snapshot["dispatcher_batch_size"] == 7
    assert snapshot["dispatcher_polling_interval"] == 0.5


def test_second_entry_of_dispatchers_is_laid_over(queue_file, make_client):
    queue_file(
        """
        dispatchers:
          - batch_size: 7
          - batch_size: 9
            concurrency_maintenance: false
        """
    )
    client = make_client()
    assert client._config_snapshot()["dispatcher_batch_size"] == 7
    client.apply_dispatcher_config(1)
    assert client._config_snapshot()["dispatcher_batch_size"] == 9
    assert client._dispatcher_concurrency_maintenance() is False


@pytest.mark.parametrize(
    "text, method, error, message",
    [
        ("workers: [{threads: 0}]", "apply_worker_config", ValueError, r"^worker threads must be >= 1$"),
        (
            "workers: [{polling_interval: -1}]",
            "apply_worker_config",
            ValueError,
            r"^worker polling_interval must be finite, >= 0, and within Duration range, got -1$",
        ),
        (
            "dispatchers: [{polling_interval: .nan}]",
            "apply_dispatcher_config",
            ValueError,
            r"^dispatcher polling_interval must be finite, >= 0, and within Duration range, got NaN$",
        ),
        (
            "dispatchers: [{concurrency_maintenance_interval: -0.5}]",
            "apply_dispatcher_config",
            ValueError,
            r"^dispatcher concurrency_maintenance_interval must be finite, >= 0, and within Duration range, got -0.5$",
        ),
    ],
)
def test_refused_entry_changes_nothing(no_queue_file, make_client, text, method, error, message):
    client = make_client()  # built before the file exists: the constructor would refuse it too
    (no_queue_file / "queue.yml").write_text(text)
    before = client._config_snapshot()
    with pytest.raises(error, match=message):
        getattr(client, method)(0)
    assert client._proc_slot() is None
    assert client._config_snapshot() == before


@pytest.mark.parametrize(
    "slot, error, message",
    [
        (-1, OverflowError, "^argument 'slot_index': "),
        (2**32, OverflowError, "^argument 'slot_index': "),
        ("0", TypeError, "^argument 'slot_index': 'str' object cannot be interpreted as an integer$"),
        (1.0, TypeError, "^argument 'slot_index': 'float' object cannot be interpreted as an integer$"),
    ],
)
def test_slot_index_argument(no_queue_file, make_client, slot, error, message):
    client = make_client()
    for method in (client.apply_worker_config, client.apply_dispatcher_config):
        with pytest.raises(error, match=message):
            method(slot)
    assert client._proc_slot() is None


SECTIONED = """
development:
  workers: [{threads: 1}]
production:
  workers: [{threads: 5}, {threads: 6}]
"""


@pytest.mark.parametrize(
    "kwargs, env_at_construction, threads",
    [({"env": "production"}, None, 6), ({}, "production", 6), ({}, None, 1)],
)
def test_children_read_the_section_the_constructor_chose(
    queue_file, make_client, monkeypatch, kwargs, env_at_construction, threads
):
    queue_file(SECTIONED)
    if env_at_construction:
        monkeypatch.setenv("TAVRIN_ENV", env_at_construction)
    client = make_client(**kwargs)
    # What the environment says later does not matter.
    monkeypatch.setenv("TAVRIN_ENV", "development")
    slot = 1 if threads == 6 else 0
    client.apply_worker_config(slot)
    assert client.worker_threads == threads


def test_unusable_queue_file_is_a_warning(queue_file, make_client, capfd):
    queue_file(SECTIONED)
    client = make_client()
    queue_file("workers: [unclosed\n")
    capfd.readouterr()
    client.apply_worker_config(3)
    assert client._proc_slot() == (0, 3)
    assert client.worker_threads == 1
    warning = next(line for line in capfd.readouterr().out.splitlines() if "Failed to load configuration: " in line)
    assert " WARN " in warning and warning.endswith(", keeping current settings")


def test_missing_section_is_a_warning_and_absence_is_silent(no_queue_file, make_client, capfd):
    client = make_client()
    capfd.readouterr()
    client.apply_worker_config(0)
    assert "configuration" not in capfd.readouterr().out.lower()

    (no_queue_file / "queue.yml").write_text(SECTIONED)
    qa = make_client(env="qa")
    capfd.readouterr()
    qa.apply_dispatcher_config(0)
    out = capfd.readouterr().out
    assert "WARN" in out and "Environment 'qa' not found in config" in out


def test_parent_pid_survives_the_rebuild(no_queue_file, make_client):
    client = make_client()
    assert client.is_orphaned() is False
    client.watch_parent_pid()
    assert client.is_orphaned() is False
    client.apply_worker_config(0)
    client.apply_dispatcher_config(0)
    assert client.is_orphaned() is False


ORPHAN = """
import os, sys, time
from tavrin import Tavrin
client = Tavrin("sqlite::memory:")
ready_r, ready_w = os.pipe()
if os.fork() == 0:
    os.close(ready_r)
    client.reset_after_fork()
    supervisor = os.getppid()
    client.watch_parent_pid()
    before = client.is_orphaned()
    os.write(ready_w, b"x")
    while os.getppid() == supervisor:
        time.sleep(0.01)
    print(f"before={before} after={client.is_orphaned()}", flush=True)
    os._exit(0)
os.close(ready_w)
os.read(ready_r, 1)
os._exit(0)
"""


def test_child_of_a_dead_supervisor_is_orphaned(no_queue_file):
    # The grandchild keeps the output pipe open, so run() returns after it has written.
    result = subprocess.run(
        [sys.executable, "-c", ORPHAN], env=child_environment(), capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert "before=False after=True" in result.stdout


def test_accessors_with_default_settings(no_queue_file, make_client):
    client = make_client()
    snapshot = client._config_snapshot()
    assert list(snapshot) == SNAPSHOT_KEYS
    assert all(type(snapshot[key]) is float for key in SNAPSHOT_KEYS[:-1])
    assert type(snapshot["dispatcher_batch_size"]) is int
    assert snapshot["worker_polling_interval"] == 0.1
    assert snapshot["dispatcher_batch_size"] == 500
    assert snapshot["shutdown_timeout"] == 5.0
    assert client._dispatcher_concurrency_maintenance() is True
    assert client.worker_threads == 3
    assert client.is_quiet is False
    assert client._proc_slot() is None
    for name in ("worker_threads", "is_quiet"):
        with pytest.raises(AttributeError):
            setattr(client, name, 1)


def test_quiet_is_entered_once(no_queue_file, make_client, capfd):
    client = make_client()
    capfd.readouterr()
    assert client.quiet() is None
    assert client.quiet() is None
    assert client.is_quiet is True
    assert capfd.readouterr().out.count("Tavrin entering quiet mode (worker stops claiming new jobs)") == 1
