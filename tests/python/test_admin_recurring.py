"""Manual runs of recurring tasks: run_recurring_now(key) reads the task's row and enqueues one run now."""

import json
import time

import pytest

import tavrin
from conftest import POSTGRES_URL, Database, run_in_session, unique_prefix
from enqueue_checks import job_count, placement, stored_job
from recurring_rows import add_task
from tavrin import AbortEnqueue, ActiveJob, ConcurrencyConflict


class Nightly(ActiveJob):
    pass


class Vetoed(ActiveJob):
    def before_enqueue(self):
        raise AbortEnqueue("not now")


class OnlyOne(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self):
        return "all"


class OnlyOneOrNone(OnlyOne):
    concurrency_on_conflict = ConcurrencyConflict.Discard


def only_job(database):
    rows = database.query(f"SELECT id FROM {database.prefix}_jobs")
    assert len(rows) == 1, rows
    return int(rows[0][0])


@pytest.fixture
def registered(client):
    for cls in (Nightly, Vetoed, OnlyOne, OnlyOneOrNone):
        client.register_job_class(cls)
    return client


def test_a_task_runs_with_the_arguments_queue_and_priority_of_its_row(registered, database):
    add_task(database, "nightly", arguments=json.dumps([1, "two", None, {"k": [True]}]), queue_name="night", priority=4)
    assert registered.run_recurring_now("nightly") is True
    job_id = only_job(database)
    stored = stored_job(database, job_id)
    assert (stored["queue_name"], stored["priority"]) == ("night", 4)
    assert stored["arguments"]["arguments"] == [1, "two", None, {"k": [True]}]
    assert placement(database, job_id) == "ready"


@pytest.mark.parametrize("arguments", [None, "not json", '{"a": 1}'])
def test_arguments_that_are_no_json_array_enqueue_the_task_without_arguments(registered, database, arguments):
    add_task(database, "nightly", arguments=arguments)
    assert registered.run_recurring_now(key="nightly") is True
    stored = stored_job(database, only_job(database))
    assert stored["queue_name"] == "default"
    assert stored["arguments"]["arguments"] == []


def test_an_unknown_key_enqueues_nothing(registered, database):
    add_task(database, "nightly")
    assert registered.run_recurring_now("daily") is False
    assert job_count(database) == 0


def test_runs_in_one_second_are_enqueued_once_per_stored_run_time(registered, database):
    add_task(database, "nightly")
    while True:
        started = time.time()
        results = [registered.run_recurring_now("nightly") for _ in range(2)]
        if int(time.time()) == int(started):
            break
        database.query(f"DELETE FROM {database.prefix}_jobs")
        database.query(f"DELETE FROM {database.prefix}_recurring_executions")
    run_times = database.query(f"SELECT DISTINCT run_at FROM {database.prefix}_recurring_executions")
    # The run times are stored to the microsecond: two calls never share one.
    assert results == [True, True]
    assert len(run_times) == job_count(database) == 2


@pytest.mark.parametrize(
    "class_name, results, placements",
    [("Vetoed", [False, False], []), ("OnlyOne", [True, True], ["ready", "blocked"]), ("OnlyOneOrNone", [True, False], ["ready"])],
)
def test_hooks_and_concurrency_decide_whether_a_job_is_stored(registered, database, class_name, results, placements):
    add_task(database, "k", class_name=class_name)
    assert [registered.run_recurring_now("k") for _ in results] == results
    waiting = [
        name
        for name in ("ready", "blocked")
        for _ in database.query(f"SELECT job_id FROM {database.prefix}_{name}_executions")
    ]
    assert waiting == placements  # a discarded run leaves its job finished, waiting nowhere


def test_a_failed_lookup_names_the_key(client, database):
    database.query(f"DROP TABLE {database.prefix}_recurring_tasks")
    with pytest.raises(RuntimeError) as raised:
        client.run_recurring_now("nightly")
    assert str(raised.value).startswith("Failed to look up recurring task nightly: ")


def test_a_prefix_with_capitals_finds_its_tasks_table(database, no_queue_file):
    capitals = Database(database.backend, database.url, "Cap" + database.prefix)
    tv = tavrin.Tavrin(database.url, table_name_prefix=capitals.prefix)
    try:
        tv.create_tables()
        tv.register_job_class(Nightly)
        add_task(database, "nightly", prefix=capitals.prefix)
        assert tv.run_recurring_now("nightly") is True
    finally:
        tv.close()
        capitals.drop_tables()


def test_a_stored_run_wakes_the_workers_of_its_queue(no_queue_file, monkeypatch):
    # Only PostgreSQL has notifications; elsewhere the run is the same and workers poll.
    app, queue = "adm" + unique_prefix(), "q" + unique_prefix()
    monkeypatch.setenv("TAVRIN_NAME", app)
    database = Database("postgres", POSTGRES_URL, unique_prefix())
    tv = tavrin.Tavrin(POSTGRES_URL, table_name_prefix=database.prefix)
    listener = database.session()
    try:
        tv.create_tables()
        tv.register_job_class(Nightly)
        add_task(database, "nightly", queue_name=queue)
        run_in_session(listener, f'LISTEN "{app}_jobs";')
        assert tv.run_recurring_now("nightly") is True
        # The session hands on a waiting notification before the answer to its next statement.
        output = listener.communicate("SELECT 1;\n", timeout=30)[0]
        assert f'Asynchronous notification "{app}_jobs" with payload "{queue}" received' in output
    finally:
        listener.kill()
        tv.close()
        database.drop_tables()
