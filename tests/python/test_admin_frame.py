"""The call frame of the operator's methods: argument matching and conversion, the messages of refused values and of
failures, and pause state shared by every client on the database."""

import datetime
import math

import pytest

import tavrin
from conftest import MYSQL_URL, POSTGRES_URL, unique_prefix
from freezing_proxy import FreezingProxy

SIGNATURES = {
    "pause_queue": "($self, queue_name)",
    "resume_queue": "($self, queue_name)",
    "queue_paused": "($self, queue_name)",
    "paused_queues": "($self)",
    "pause_all": "($self)",
    "resume_all": "($self)",
    "retry_failed": "($self, job_id)",
    "discard_failed": "($self, job_id)",
    "retry_all_failed": "($self, class_name=None, queue_name=None, since=None, until=None, error_like=None)",
    "discard_all_failed": "($self, class_name=None, queue_name=None, since=None, until=None, error_like=None)",
    "unblock": "($self, job_id)",
    "unblock_all": "($self, class_name=None, queue_name=None)",
    "cancel_blocked": "($self, job_id)",
    "cancel_scheduled": "($self, job_id)",
    "clear_finished_jobs": "($self, batch_size=None, finished_before=None)",
    "count_clearable_jobs": "($self, finished_before=None)",
    "run_recurring_now": "($self, key)",
}


def drop_job_tables(database):
    """Makes every statement of the client fail."""
    if database.backend == "sqlite":
        for name in database.tables():
            database.query(f'DROP TABLE "{name}"')
    else:
        database.drop_tables()


def test_each_method_shows_its_signature_and_summary():
    for name, signature in SIGNATURES.items():
        method = getattr(tavrin.Tavrin, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ and not method.__doc__.startswith(name), name
    assert tavrin.Tavrin.unblock.__doc__.splitlines()[0] == "Promote a single blocked job back to the ready queue."
    assert tavrin.Tavrin.clear_finished_jobs.__doc__.splitlines()[-1] == "    int: Number of deleted jobs"


# (method, positional arguments, keyword arguments, exception)
REFUSED = [
    ("paused_queues", ("x",), {}, TypeError),
    ("pause_all", (), {"x": 1}, TypeError),
    ("pause_queue", (), {}, TypeError),
    ("pause_queue", (1,), {}, TypeError),
    ("pause_queue", (b"q",), {}, TypeError),
    ("pause_queue", ("q", "r"), {}, TypeError),
    ("pause_queue", ("q",), {"queue_name": "q"}, TypeError),
    ("pause_queue", (), {"queue": "q"}, TypeError),
    ("queue_paused", (None,), {}, TypeError),
    ("retry_failed", (), {}, TypeError),
    ("retry_failed", ("1",), {}, TypeError),
    ("retry_failed", (1.0,), {}, TypeError),
    ("retry_failed", (2**63,), {}, OverflowError),
    ("unblock", (-(2**63) - 1,), {}, OverflowError),
    ("retry_all_failed", (1,), {}, TypeError),
    ("retry_all_failed", (), {"since": datetime.datetime(2024, 1, 1)}, TypeError),
    ("discard_all_failed", (), {"until": "yesterday"}, TypeError),
    ("discard_all_failed", (None, None, None, None, 5), {}, TypeError),
    ("discard_all_failed", (None,) * 6, {}, TypeError),
    ("unblock_all", (), {"class_name": 3}, TypeError),
    ("clear_finished_jobs", (-1,), {}, OverflowError),
    ("clear_finished_jobs", (2**64,), {}, OverflowError),
    ("clear_finished_jobs", (1.5,), {}, TypeError),
    ("clear_finished_jobs", (None, "soon"), {}, TypeError),
    ("count_clearable_jobs", (), {"finished_before": [1]}, TypeError),
    ("run_recurring_now", (), {}, TypeError),
    ("run_recurring_now", (None,), {}, TypeError),
    ("run_recurring_now", ("k",), {"job_id": 1}, TypeError),
]

# (method, keyword arguments, message of the ValueError)
VALUE_ERRORS = [
    ("retry_all_failed", {"since": math.nan}, "since cannot be NaN"),
    ("retry_all_failed", {"until": -math.inf}, "until cannot be infinite"),
    ("discard_all_failed", {"since": 1e20}, "since: timestamp 100000000000000000000 is out of range"),
    ("discard_all_failed", {"since": math.inf, "until": math.nan}, "since cannot be infinite"),
    ("clear_finished_jobs", {"finished_before": math.nan}, "finished_before cannot be NaN"),
    ("clear_finished_jobs", {"finished_before": math.inf}, "finished_before cannot be infinite"),
    ("count_clearable_jobs", {"finished_before": -1e20}, "Invalid timestamp: -100000000000000000000 is out of range"),
]


def test_refused_arguments_raise_before_any_database_work(client, database):
    drop_job_tables(database)  # any statement would fail now
    for name, args, kwargs, exception in REFUSED:
        with pytest.raises(exception):
            getattr(client, name)(*args, **kwargs)
    for name, kwargs, message in VALUE_ERRORS:
        with pytest.raises(ValueError) as raised:
            getattr(client, name)(**kwargs)
        assert str(raised.value) == message


def test_database_failures_carry_each_calls_message(client, database):
    drop_job_tables(database)
    expected = {
        ("pause_queue", ("q",)): "Failed to pause queue: ",
        ("resume_queue", ("q",)): "Failed to resume queue: ",
        ("queue_paused", ("q",)): "Failed to check pause state: ",
        ("paused_queues", ()): "Failed to list paused queues: ",
        ("pause_all", ()): "Failed to enumerate queues: ",
        ("resume_all", ()): "Failed to resume all queues: ",
        ("retry_failed", (12,)): "Failed to retry job 12: ",
        ("discard_failed", (-3,)): "Failed to discard job -3: ",
        ("retry_all_failed", ()): "Failed to retry all failed jobs: ",
        ("discard_all_failed", ()): "Failed to discard all failed jobs: ",
        ("unblock", (5,)): "Failed to unblock job 5: ",
        ("unblock_all", ()): "Failed to unblock all blocked jobs: ",
        ("cancel_blocked", (5,)): "Failed to cancel blocked job 5: ",
        ("cancel_scheduled", (5,)): "Failed to cancel scheduled job 5: ",
        ("clear_finished_jobs", ()): "Failed to delete finished jobs: ",
        ("count_clearable_jobs", ()): "Failed to count clearable jobs: ",
        ("run_recurring_now", ("k",)): "Failed to look up recurring task k: ",
    }
    for (name, args), prefix in expected.items():
        with pytest.raises(RuntimeError) as raised:
            getattr(client, name)(*args)
        assert str(raised.value).startswith(prefix), (name, str(raised.value))
        assert len(str(raised.value)) > len(prefix)


def test_arguments_pass_by_position_or_by_name_and_none_means_absent(client):
    assert client.pause_queue(queue_name="q") is True
    assert client.pause_queue("q") is False
    assert client.queue_paused(queue_name="q") is True
    assert client.retry_all_failed(None, None, None, None, None) == 0
    assert client.discard_all_failed(class_name=None, since=0, until=1) == 0
    assert client.retry_all_failed(since=True, until=10**30 // 10**20) == 0
    assert client.unblock_all(None, queue_name=None) == 0
    assert client.clear_finished_jobs(batch_size=None, finished_before=None) == 0
    assert client.count_clearable_jobs(0) == 0
    assert client.retry_failed(job_id=2**63 - 1) is False


def test_pauses_made_by_one_client_are_seen_by_another(client, database):
    other = tavrin.Tavrin(database.url, table_name_prefix=database.prefix)
    try:
        assert (client.pause_queue("mail"), other.pause_queue("mail")) == (True, False)
        assert other.queue_paused("mail") is True
        client.pause_queue("billing")
        assert other.paused_queues() == ["billing", "mail"]
        assert other.resume_queue("billing") is True
        assert client.queue_paused("billing") is False
        assert client.paused_queues() == ["mail"]
        assert other.resume_all() == 1
        assert client.paused_queues() == []
    finally:
        other.close()


def test_pause_all_pauses_the_queues_that_have_jobs(client):
    class Mail(tavrin.ActiveJob):
        queue = "mail"

    class Report(tavrin.ActiveJob):
        queue = "reports"

    assert client.pause_all() == 0
    client.perform_later(Mail)
    client.perform_later(Report)
    client.pause_queue("reports")
    assert client.pause_all() == 1
    assert client.pause_all() == 0
    assert client.paused_queues() == ["mail", "reports"]
    assert client.resume_all() == 2


@pytest.mark.parametrize("backend", ["postgres", "mysql"])
def test_an_unreachable_server_fails_every_call_before_any_statement(backend, no_queue_file):
    # SQLite has no server to lose; the C++ tests cover its closed pool.
    url = POSTGRES_URL if backend == "postgres" else MYSQL_URL
    host, port = url.split("@", 1)[1].split("/", 1)[0].split(":")
    proxy = FreezingProxy(host, int(port))
    proxied = url.replace(f"{host}:{port}", f"127.0.0.1:{proxy.port}")
    tv = tavrin.Tavrin(proxied, table_name_prefix=unique_prefix(), db_connect_timeout=2)
    try:
        proxy.close()
        calls = [
            ("pause_queue", ("q",)),
            ("paused_queues", ()),
            ("retry_failed", (1,)),
            ("unblock_all", ()),
            ("count_clearable_jobs", ()),
            ("run_recurring_now", ("k",)),
        ]
        for name, args in calls:
            with pytest.raises(RuntimeError) as raised:
                getattr(tv, name)(*args)
            assert str(raised.value).startswith("Database connection failed: "), (name, str(raised.value))
    finally:
        tv.close()
