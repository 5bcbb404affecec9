import datetime
import inspect
import time
import urllib.parse

import pytest

from conftest import POSTGRES_URL
from tavrin import Tavrin

MEMORY = "sqlite::memory:"

QUEUE_FILE = """
name: billing
workers:
  - queues: [mail, "reports*"]
    threads: 4
dispatchers:
  - batch_size: 7
"""

SECTIONED_FILE = """
development:
  workers: [{queues: [dev]}]
production:
  workers: [{queues: [prod]}]
staging:
  workers: [{queues: [stage]}]
"""


def test_signature_and_subclasses(no_queue_file):
    assert Tavrin.__text_signature__ == "(url, **kwargs)"
    assert str(inspect.signature(Tavrin)) == "(url, **kwargs)"

    class Client(Tavrin):
        pass

    client = Client(MEMORY)
    assert type(client) is Client
    client.close()


@pytest.mark.parametrize(
    "args, kwargs",
    [((42,), {}), ((), {}), ((MEMORY, MEMORY), {}), ((MEMORY,), {"url": MEMORY}), ((), {"url": b"sqlite::memory:"})],
)
def test_url_argument_errors(no_queue_file, args, kwargs):
    with pytest.raises(TypeError, match="url|positional"):
        Tavrin(*args, **kwargs)


def test_url_by_keyword(no_queue_file):
    Tavrin(url=MEMORY, worker_threads=2).close()


def test_defaults_are_logged(no_queue_file, capfd):
    Tavrin(MEMORY).close()
    out = capfd.readouterr().out
    assert "PyTavrin<sqlite::memory:>" in out
    assert "INFO tavrin::types" in out
    assert "No configuration file found, using defaults" in out
    assert "Worker queues: None (will process all queues)" in out


def test_connects_on_each_backend(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.ping() is True
    client.close()


@pytest.mark.parametrize(
    "kwargs, env, queue_file, message",
    [
        ({"worker_threads": 0}, {}, QUEUE_FILE, "worker_threads must be >= 1"),
        ({}, {"TAVRIN_WORKER_THREADS": "0"}, None, "worker_threads must be >= 1"),
        ({}, {}, "workers: [{threads: 0}]", "worker_threads must be >= 1 (set via queue.yml workers.threads)"),
        (
            {},
            {},
            "dispatchers: [{polling_interval: -1}]",
            "dispatcher_polling_interval must be finite, >= 0, and within Duration range, got -1",
        ),
    ],
)
def test_refused_settings(no_queue_file, monkeypatch, kwargs, env, queue_file, message):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    with pytest.raises(ValueError) as raised:
        Tavrin(MEMORY, **kwargs)
    assert str(raised.value) == message


TAKEN_FOR_DEAD = (
    ": a process that beats less often is taken for dead between its heartbeats, pruned and its running jobs failed"
)


@pytest.mark.parametrize(
    "kwargs, env, shown",
    [
        ({"process_heartbeat_interval": 300}, {}, "(300 s) must be shorter than process_alive_threshold (300 s)"),
        ({}, {"TAVRIN_PROCESS_ALIVE_THRESHOLD": "30"}, "(60 s) must be shorter than process_alive_threshold (30 s)"),
        (
            {"process_alive_threshold": datetime.timedelta(seconds=90)},
            {"TAVRIN_PROCESS_HEARTBEAT_INTERVAL": "120.5"},
            "(120.5 s) must be shorter than process_alive_threshold (90 s)",
        ),
        (
            {"process_heartbeat_interval": 2**64},
            {},
            "(2305843009 s) must be shorter than process_alive_threshold (300 s)",
        ),
    ],
)
def test_a_heartbeat_no_shorter_than_the_alive_threshold_is_refused(
    database, no_queue_file, monkeypatch, kwargs, env, shown
):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(ValueError) as raised:
        Tavrin(database.url, table_name_prefix=database.prefix, **kwargs)
    assert str(raised.value) == "process_heartbeat_interval " + shown + TAKEN_FOR_DEAD


def test_an_alive_threshold_of_zero_is_kept_with_a_warning(no_queue_file, capfd):
    client = Tavrin(MEMORY, process_alive_threshold=0)
    try:
        assert client._config_snapshot()["process_alive_threshold"] == 0.0
        warning = (
            "process_alive_threshold of 0 s counts every process as dead between its heartbeats "
            "(process_heartbeat_interval 60 s): a maintenance pass prunes every process it does not spare"
        )
        lines = capfd.readouterr().out.splitlines()
        assert any("WARN tavrin::context" in line and line.endswith(warning) for line in lines), lines
    finally:
        client.close()


@pytest.mark.parametrize(
    "kwargs, env, queue_file, setting, kept, warning",
    [
        (
            {},
            {"TAVRIN_WORKER_POLLING_INTERVAL": "1e-10"},
            None,
            "worker_polling_interval",
            0.1,
            "Env 'TAVRIN_WORKER_POLLING_INTERVAL': 1e-10 s is below the clock's resolution of 1 ns",
        ),
        (
            {"process_heartbeat_interval": 0},
            {},
            None,
            "process_heartbeat_interval",
            60.0,
            "Config 'process_heartbeat_interval': 0 s cannot be a timer's period",
        ),
        (
            {},
            {},
            "workers: [{polling_interval: 0}]",
            "worker_polling_interval",
            0.1,
            "Queue file worker_polling_interval: 0 s cannot be a timer's period",
        ),
        (
            {},
            {},
            "dispatchers: [{polling_interval: 1.0e-10}]",
            "dispatcher_polling_interval",
            1.0,
            "Queue file dispatcher_polling_interval: 1e-10 s is below the clock's resolution of 1 ns",
        ),
    ],
)
def test_durations_the_clock_cannot_serve_are_warned_and_left_at_the_default(
    database, no_queue_file, monkeypatch, capfd, kwargs, env, queue_file, setting, kept, warning
):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    client = Tavrin(database.url, table_name_prefix=database.prefix, **kwargs)
    try:
        assert client._config_snapshot()[setting] == kept
        assert client.create_tables() is True
        lines = capfd.readouterr().out.splitlines()
        assert any("WARN tavrin::context" in line and line.endswith(warning) for line in lines), lines
    finally:
        client.close()


@pytest.mark.parametrize(
    "kwargs, env, queue_file, setting, warning",
    [
        (
            {"shutdown_timeout": 1e15},
            {"TAVRIN_SHUTDOWN_TIMEOUT": "2"},
            None,
            "shutdown_timeout",
            "Config 'shutdown_timeout': 1000000000000000.0 s is beyond the clock's range of 2305843009 s",
        ),
        (
            {"default_concurrency_control_period": datetime.timedelta(days=999_999_999)},
            {},
            None,
            "default_concurrency_control_period",
            "Config 'default_concurrency_control_period': 86399999913600.0 s is beyond the clock's range of "
            "2305843009 s",
        ),
        (
            {},
            {"TAVRIN_CLEAR_FINISHED_JOBS_AFTER": "18446744073709551615"},
            None,
            "clear_finished_jobs_after",
            "Env 'TAVRIN_CLEAR_FINISHED_JOBS_AFTER': 1.8446744073709552e19 s is beyond the clock's range of "
            "2305843009 s",
        ),
        (
            {},
            {},
            "dispatchers: [{concurrency_maintenance_interval: 1.0e+15}]",
            "dispatcher_concurrency_maintenance_interval",
            "Queue file dispatcher_concurrency_maintenance_interval: 1000000000000000.0 s is beyond the clock's "
            "range of 2305843009 s",
        ),
        # From 2^64 s up to infinity, from every source; the environment behind a held keyword is not read.
        *(
            (
                {"clear_finished_jobs_after": value},
                {"TAVRIN_CLEAR_FINISHED_JOBS_AFTER": "60"},
                None,
                "clear_finished_jobs_after",
                f"Config 'clear_finished_jobs_after': {shown} s is beyond the clock's range of 2305843009 s",
            )
            for value, shown in [
                (2**64, "1.8446744073709552e19"),
                (1e20, "1e20"),
                (1e300, "1e300"),
                (float("inf"), "inf"),
                (10**400, "inf"),
            ]
        ),
        *(
            (
                {},
                {"TAVRIN_CLEAR_FINISHED_JOBS_AFTER": text},
                None,
                "clear_finished_jobs_after",
                f"Env 'TAVRIN_CLEAR_FINISHED_JOBS_AFTER': {shown} s is beyond the clock's range of 2305843009 s",
            )
            for text, shown in [("1e20", "1e20"), ("1e400", "inf"), ("inf", "inf"), ("Infinity", "inf")]
        ),
        *(
            (
                {},
                {},
                f"dispatchers: [{{polling_interval: {text}}}]",
                "dispatcher_polling_interval",
                f"Queue file dispatcher_polling_interval: {shown} s is beyond the clock's range of 2305843009 s",
            )
            for text, shown in [
                ("18446744073709551615", "1.8446744073709552e19"),
                ("1.0e+20", "1e20"),
                ("99999999999999999999999", "1e23"),
                (".inf", "inf"),
            ]
        ),
        (
            {},
            {},
            "workers: [{polling_interval: .inf}]",
            "worker_polling_interval",
            "Queue file worker_polling_interval: inf s is beyond the clock's range of 2305843009 s",
        ),
    ],
)
def test_durations_past_the_clocks_range_are_warned_and_held_at_its_longest(
    no_queue_file, monkeypatch, capfd, kwargs, env, queue_file, setting, warning
):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    client = Tavrin(MEMORY, **kwargs)
    try:
        assert client._config_snapshot()[setting] == 2305843009.0
        lines = capfd.readouterr().out.splitlines()
        assert any("WARN tavrin::context" in line and line.endswith(warning) for line in lines), lines
    finally:
        client.close()


def test_explicit_setting_passes_over_the_queue_file(no_queue_file):
    (no_queue_file / "queue.yml").write_text("workers: [{threads: 0}]")
    Tavrin(MEMORY, worker_threads=2).close()


def test_queue_file_in_config_folder(no_queue_file, capfd):
    (no_queue_file / "config").mkdir()
    (no_queue_file / "config" / "queue.yml").write_text(QUEUE_FILE)
    Tavrin(MEMORY).close()
    out = capfd.readouterr().out
    assert "Loaded configuration successfully" in out
    assert 'Worker queues configured: ["mail", "reports*"]' in out


def test_forced_queue_from_environment(no_queue_file, monkeypatch, capfd):
    (no_queue_file / "queue.yml").write_text(QUEUE_FILE)
    monkeypatch.setenv("TAVRIN_FORCE_OVERRIDE_QUEUE", "urgent")
    Tavrin(MEMORY).close()
    out = capfd.readouterr().out
    configured = out.index('Worker queues configured: ["urgent"]')
    warning = out.index("TAVRIN_FORCE_OVERRIDE_QUEUE is active: every enqueue will be rewritten to queue 'urgent'")
    assert warning > configured


@pytest.mark.parametrize(
    "kwargs, env, queue",
    [({"env": "production"}, {}, "prod"), ({}, {}, "dev"), ({"env": None}, {"TAVRIN_ENV": "staging"}, "stage")],
)
def test_environment_section(no_queue_file, monkeypatch, capfd, kwargs, env, queue):
    (no_queue_file / "queue.yml").write_text(SECTIONED_FILE)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    Tavrin(MEMORY, **kwargs).close()
    assert f'Worker queues configured: ["{queue}"]' in capfd.readouterr().out


@pytest.mark.parametrize(
    "queue_file, config_variable, kwargs, reason",
    [
        (None, "missing.yml", {}, "Config file specified in TAVRIN_CONFIG not found: missing.yml"),
        (SECTIONED_FILE, None, {"env": "qa"}, "Environment 'qa' not found in config"),
    ],
)
def test_unusable_queue_file_is_a_warning(
    no_queue_file, monkeypatch, capfd, queue_file, config_variable, kwargs, reason
):
    if queue_file:
        (no_queue_file / "queue.yml").write_text(queue_file)
    if config_variable:
        monkeypatch.setenv("TAVRIN_CONFIG", config_variable)
    Tavrin(MEMORY, **kwargs).close()
    out = capfd.readouterr().out
    warning = next(line for line in out.splitlines() if "Failed to load configuration: " in line)
    assert "WARN" in warning and reason in warning and warning.endswith(", using defaults")
    assert "No configuration file found" not in out


@pytest.mark.parametrize(
    "url, kwargs, env, message",
    [
        ("mysql://root@127.0.0.1/test", {"sslmode": "require"}, {}, "require a postgres:// URL"),
        ("postgres://u@127.0.0.1/db?sslmode=ALLOW", {}, {}, "sslmode=allow is not supported"),
        ("postgres://u@127.0.0.1/db", {"sslmode": "allow"}, {}, "sslmode=allow is not supported"),
        ("postgres://u@127.0.0.1/db", {}, {"TAVRIN_SSLMODE": "allow"}, "sslmode=allow is not supported"),
        ("no url at all", {}, {}, "^Invalid database URL: "),
        # The client libraries would cut these names at the NUL.
        ("postgres://postgres%00someone@127.0.0.1/test", {}, {}, "^Invalid database URL: NUL character in the user name"),
        ("mysql://root@127.0.0.1/test%00other", {}, {}, "^Invalid database URL: NUL character in the database name"),
    ],
)
def test_refused_urls(no_queue_file, monkeypatch, url, kwargs, env, message):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(ValueError, match=message):
        Tavrin(url, **kwargs)


def test_unreachable_server_after_the_retry_budget(no_queue_file, capfd):
    started = time.monotonic()
    with pytest.raises(ConnectionError, match="^Database connection failed: "):
        Tavrin("postgres://postgres@127.0.0.1:1/test", db_connect_timeout=1)
    # Three attempts with waits of 1 s and 2 s between them.
    assert 3 <= time.monotonic() - started < 15
    out = capfd.readouterr().out
    assert "Database connection attempt 1/3 failed" in out
    assert "Database connection attempt 2/3 failed" in out
    assert "Failed to connect to database after 3 retries" in out


def test_repr_masks_the_password(no_queue_file):
    parts = urllib.parse.urlsplit(POSTGRES_URL)
    password = parts.password or "s3cret"
    netloc = f"{parts.username}:{password}@{parts.hostname}" + (f":{parts.port}" if parts.port else "")
    client = Tavrin(parts._replace(netloc=netloc).geturl())
    shown = repr(client)
    client.close()
    assert shown.startswith("Tavrin(url=postgres://") and shown.endswith(")")
    assert f"{parts.username}:***@{parts.hostname}" in shown
    assert password not in shown
