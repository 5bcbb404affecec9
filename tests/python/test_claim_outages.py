"""A drain whose database sessions are killed again and again, or whose server
goes away for a moment: every job runs once and is stored as what it did, and
the worker goes on claiming at full capacity as soon as the server answers."""

import collections
import threading
import time
import types

import pytest

import tavrin
from conftest import established_connections
from execution_checks import serve
from freezing_proxy import FreezingProxy, through
from tavrin import ActiveJob

WORKER_THREADS = 4
DRAIN_JOBS = 1200
RUNS = []
SERVER_GONE = threading.Event()
SERVER_BACK = threading.Event()
KILLS_OVER = threading.Event()


class Paced(ActiveJob):
    def perform(self, value):
        RUNS.append(value)
        if not KILLS_OVER.is_set():
            time.sleep(0.025)  # keeps the drain going while the sessions are killed
        if value == DRAIN_JOBS - 1:
            # The last job waits for the kills: however long they take, the drain cannot end first.
            assert KILLS_OVER.wait(60)


class Gated(ActiveJob):
    """The first jobs end while the server is away; the rest start once it is back."""

    def perform(self, value):
        RUNS.append(value)
        assert (SERVER_GONE if value < WORKER_THREADS else SERVER_BACK).wait(30)


def wait_for(check, timeout=60.0):
    """Waits until `check()` holds; the bound only keeps a broken build from hanging."""
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, "condition never held"
        time.sleep(0.05)


def enqueue(tv, cls, values):
    tv.perform_all_later([types.SimpleNamespace(job_class=cls, args=(v,), kwargs={}, options={}) for v in values])


def count(database, sql):
    return int(database.query(sql.format(p=database.prefix))[0][0])


def left(database):
    return count(database, "SELECT COUNT(*) FROM {p}_jobs WHERE finished_at IS NULL")


def kill_sessions(database):
    """Ends every session this process holds on the server, as an administrator would; gives how many it ended."""
    ports = established_connections(database.port)
    if not ports:
        return 0
    if database.backend == "postgres":
        listed = ", ".join(map(str, ports))
        sql = f"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE client_port IN ({listed})"
        return sum(row == ["t"] for row in database.query(sql))
    hosts = ", ".join(f"'127.0.0.1:{port}'" for port in ports)
    ended = 0
    for [session] in database.query(f"SELECT id FROM information_schema.processlist WHERE host IN ({hosts})"):
        try:
            database.query(f"KILL CONNECTION {session}")
            ended += 1
        except Exception:
            pass  # ended meanwhile
    return ended


def assert_each_ran_once_and_finished(database, values):
    assert sorted(RUNS) == sorted(values), [v for v, n in collections.Counter(RUNS).items() if n > 1]
    assert left(database) == 0
    assert count(database, "SELECT COUNT(*) FROM {p}_failed_executions") == 0
    assert count(database, "SELECT COUNT(*) FROM {p}_claimed_executions") == 0
    assert count(database, "SELECT COUNT(*) FROM {p}_ready_executions") == 0


@pytest.fixture
def worker(database, no_queue_file):
    made = []

    def start(url, **settings):
        RUNS.clear()
        SERVER_GONE.clear()
        SERVER_BACK.clear()
        KILLS_OVER.clear()
        tv = tavrin.Tavrin(
            url,
            table_name_prefix=database.prefix,
            worker_threads=WORKER_THREADS,
            worker_polling_interval=0.05,
            **settings,
        )
        made.append(tv)
        tv.create_tables()
        tv.register_job_class(Paced)
        tv.register_job_class(Gated)
        return tv

    yield start
    for tv in made:
        tv.close()


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_a_drain_whose_sessions_are_killed_runs_every_job_once(worker, database):
    tv = worker(database.url)
    first = list(range(DRAIN_JOBS))
    enqueue(tv, Paced, first)
    tv.spawn_job_claim_poller()
    serve(tv, WORKER_THREADS)
    wait_for(lambda: len(RUNS) >= 100)
    ended = 0
    try:
        for _ in range(14):  # about four seconds of kills
            ended += kill_sessions(database)
            time.sleep(0.3)
        assert ended > 0, "no session was killed"
        assert left(database) > 0, "the drain ended before the kills did"
    finally:
        KILLS_OVER.set()
    wait_for(lambda: left(database) == 0)
    # Nothing stays claimed that this live process does not run, and no slot stays taken.
    wait_for(lambda: count(database, "SELECT COUNT(*) FROM {p}_claimed_executions") == 0)
    assert tv.in_flight_count() == 0

    second = list(range(len(first), len(first) + 4 * WORKER_THREADS))
    enqueue(tv, Paced, second)
    wait_for(lambda: left(database) == 0, timeout=20)
    assert_each_ran_once_and_finished(database, first + second)


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_after_a_short_outage_the_drain_resumes_at_once_and_stores_what_ran(worker, database, output):
    proxy = FreezingProxy(database.host, database.port)
    port = proxy.port
    # The default heartbeat: the maintenance tick that used to free the slots comes 180 s later.
    tv = worker(through(database.url, port), db_connect_timeout=1, db_acquire_timeout=1)
    values = list(range(600))
    enqueue(tv, Gated, values)
    tv.spawn_job_claim_poller()
    serve(tv, WORKER_THREADS)
    try:
        wait_for(lambda: len(RUNS) >= WORKER_THREADS, timeout=20)
        proxy.close()  # the server goes away: its sessions end, new ones are refused
        proxy = None
        SERVER_GONE.set()
        # The runs that ended meanwhile could not be stored.
        wait_for(lambda: output.text().count("performing emergency release") >= WORKER_THREADS, timeout=30)
        proxy = FreezingProxy(database.host, database.port, listen_port=port)
        SERVER_BACK.set()
        back = time.monotonic()
        wait_for(lambda: left(database) == 0, timeout=30)
        resumed_in = time.monotonic() - back
        assert resumed_in < 20, resumed_in
        assert "Stored the pending outcome" in output.text()
        wait_for(lambda: tv.in_flight_count() == 0)
        assert_each_ran_once_and_finished(database, values)
    finally:
        SERVER_BACK.set()
        tv.close()
        if proxy:
            proxy.close()
