"""Claims this process holds but does not run, and runs that must not leave a
claim without an outcome: every claim is run, stored or given back to ready."""

import datetime
import gc
import os
import signal
import threading
import time

import pytest

import tavrin
from execution_checks import claimed_count, failure, finished, rows
from tavrin import ActiveJob, RetryStrategy

CALLS = []


class Noted(ActiveJob):
    def perform(self, value=None):
        CALLS.append(value)


class FarRetry(ActiveJob):
    retry_on = [RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(days=10**8), attempts=3, handler=None)]

    def perform(self):
        raise ValueError("needs a retry")


def ready_count(database):
    return int(rows(database, "SELECT COUNT(*) FROM {p}_ready_executions")[0][0])


def eventually(check, seconds=20):
    """Waits until `check()` holds; the bound only keeps a broken build from hanging."""
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline, "condition never held"
        time.sleep(0.05)


@pytest.fixture
def registered(client):
    CALLS.clear()
    for cls in (Noted, FarRetry):
        client.register_job_class(cls)
    return client


def test_an_execution_dropped_unperformed_goes_back_to_ready(registered, database):
    job = registered.perform_later(Noted, 1)
    execution = registered.drain_one()
    assert ready_count(database) == 0
    del execution
    gc.collect()
    eventually(lambda: ready_count(database) == 1 and claimed_count(database) == 0)
    execution = registered.drain_one()
    execution.perform()
    assert CALLS == [1] and finished(database, job.id)


def test_close_gives_back_an_execution_held_unperformed(database, no_queue_file):
    CALLS.clear()
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix)
    tv.create_tables()
    tv.register_job_class(Noted)
    tv.perform_later(Noted, 2)
    execution = tv.drain_one()
    tv.close()
    assert ready_count(database) == 1 and claimed_count(database) == 0
    with pytest.raises(RuntimeError, match="given back to ready"):
        execution.perform()
    assert CALLS == []


def test_a_retry_wait_beyond_any_date_is_stored_as_the_failure(registered, database):
    job = registered.perform_later(FarRetry)
    registered._claim_execution(job.id).perform()
    assert claimed_count(database) == 0
    assert "Invalid delay duration" in failure(database, job.id)


@pytest.mark.parametrize("stored", ["'{{not json'", "'5'", "'{{\"arguments\": \"x\"}}'", "NULL"])
def test_an_unreadable_arguments_document_fails_without_running(registered, database, stored):
    job = registered.perform_later(Noted, 3)
    rows(database, f"UPDATE {{p}}_jobs SET arguments = {stored} WHERE id = {job.id}")
    registered._claim_execution(job.id).perform()
    assert CALLS == []
    assert claimed_count(database) == 0
    assert "arguments document" in failure(database, job.id)


class Forking(ActiveJob):
    def perform(self):
        if os.fork() == 0:
            return  # the child comes back into the module without exec or _exit
        os.wait()


def test_a_child_forked_by_a_job_leaves_the_claim_to_the_parent(registered, database):
    registered.register_job_class(Forking)
    job = registered.perform_later(Forking)
    parent = os.getpid()
    read_end, write_end = os.pipe()
    try:
        registered._claim_execution(job.id).perform()
    except RuntimeError as error:
        if os.getpid() != parent:
            os.write(write_end, str(error).encode())
            os._exit(0)
        raise
    os.close(write_end)
    told = os.read(read_end, 1000).decode()
    os.close(read_end)
    assert "call reset_after_fork() first" in told
    assert finished(database, job.id) and claimed_count(database) == 0


def test_pick_job_without_a_claim_loop_gives_way_to_ctrl_c(client):
    # Ctrl-C's handler in a terminal: a shell starts background jobs with SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    main = threading.get_ident()
    timer = threading.Timer(0.3, signal.pthread_kill, (main, signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            client.pick_job()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


def test_close_after_two_spawns_leaves_no_process_row(database, no_queue_file):
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix)
    tv.create_tables()
    tv.spawn_all()
    tv.spawn_all()
    eventually(lambda: int(rows(database, "SELECT COUNT(*) FROM {p}_processes")[0][0]) > 0)
    tv.close()
    assert rows(database, "SELECT kind FROM {p}_processes") == []


def test_a_claim_no_one_holds_is_given_back_and_run(database, no_queue_file):
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, worker_threads=1)
    tv.create_tables()
    tv.register_job_class(Noted)
    CALLS.clear()
    stray = tv.perform_later(Noted, 4)
    rows(database, f"DELETE FROM {{p}}_ready_executions WHERE job_id = {stray.id}")
    try:
        tv.spawn_all()
        eventually(lambda: rows(database, "SELECT id FROM {p}_processes WHERE kind = 'Worker'") != [])
        process = rows(database, "SELECT id FROM {p}_processes WHERE kind = 'Worker'")[0][0]
        # A claim committed on the server while the client saw its session end.
        rows(
            database,
            "INSERT INTO {p}_claimed_executions (job_id, process_id, created_at) "
            f"VALUES ({stray.id}, {process}, CURRENT_TIMESTAMP)",
        )
        tv.perform_later(Noted, 5)
        served = []

        def serve():
            while len(served) < 2:
                execution = tv.pick_job()
                execution.perform()
                served.append(execution.id)

        worker = threading.Thread(target=serve, daemon=True)
        worker.start()
        worker.join(30)
        assert len(served) == 2 and sorted(CALLS) == [4, 5]
        assert claimed_count(database) == 0
    finally:
        tv.close()


class KeyedByArgument(ActiveJob):
    rate_limit_max = 100
    rate_limit_duration = datetime.timedelta(seconds=60)
    entered = threading.Event()

    def rate_limit_key(self, value=None):
        KeyedByArgument.entered.set()
        time.sleep(0.5)  # ping() and create_tables() are called meanwhile
        return "k"

    def perform(self, value=None):
        CALLS.append(value)


def test_ping_while_a_claim_asks_for_a_rate_limit_key(tmp_path, no_queue_file):
    url = f"sqlite:///{tmp_path / 'keys.db'}"
    tv = tavrin.Tavrin(url, db_max_connections=1, db_acquire_timeout=3)
    tv.create_tables()
    tv.register_job_class(KeyedByArgument)
    KeyedByArgument.entered.clear()
    tv.perform_later(KeyedByArgument, 6)
    try:
        tv.spawn_all()
        assert KeyedByArgument.entered.wait(20)
        assert tv.ping() is True
        assert tv.create_tables() is True
    finally:
        tv.close()


class KeyedByAQuery(ActiveJob):
    rate_limit_max = 100
    rate_limit_duration = datetime.timedelta(seconds=60)
    client = None
    reached = []

    def rate_limit_key(self, value=None):
        # The client's only pooled connection: free while keys are computed.
        KeyedByAQuery.reached.append(KeyedByAQuery.client.ping())
        return "k"

    def perform(self, value=None):
        CALLS.append(value)


def test_a_rate_limit_key_may_use_the_only_pooled_connection(tmp_path, no_queue_file):
    CALLS.clear()
    KeyedByAQuery.reached.clear()
    tv = tavrin.Tavrin(f"sqlite:///{tmp_path / 'keys.db'}", db_max_connections=1, db_acquire_timeout=3)
    KeyedByAQuery.client = tv
    try:
        tv.create_tables()
        tv.register_job_class(KeyedByAQuery)
        tv.perform_later(KeyedByAQuery, 7)
        tv.spawn_all()
        tv.pick_job().perform()
        assert CALLS == [7]
        assert KeyedByAQuery.reached == [True]
    finally:
        KeyedByAQuery.client = None
        tv.close()
