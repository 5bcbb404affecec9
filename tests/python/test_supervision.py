"""The process rows and the clean-up a Python supervisor drives, on every backend."""

import os
import socket

import pytest

import tavrin


def rows(database, columns, condition="1 = 1"):
    quote = "`" if database.backend == "mysql" else '"'
    return database.query(f"SELECT {columns} FROM {quote}{database.prefix}_processes{quote} WHERE {condition}")


def table_count(database, table, condition="1 = 1"):
    quote = "`" if database.backend == "mysql" else '"'
    return int(database.query(f"SELECT COUNT(*) FROM {quote}{database.prefix}_{table}{quote} WHERE {condition}")[0][0])


def add_process(database, pid=4242, hostname="web-1", heartbeat="2000-01-01 00:00:00"):
    """A worker row as a child's loop registers it; its id."""
    quote = "`" if database.backend == "mysql" else '"'
    table = f"{quote}{database.prefix}_processes{quote}"
    database.query(
        f"INSERT INTO {table} (kind, last_heartbeat_at, pid, hostname, created_at, name) "
        f"VALUES ('Worker', '{heartbeat}', {pid}, '{hostname}', '{heartbeat}', 'worker')")
    return max(int(i) for [i] in database.query(f"SELECT id FROM {table}"))


def add_claims(database, client, process_id, count):
    """`count` jobs claimed by `process_id` (None: no process); their ids."""
    quote = "`" if database.backend == "mysql" else '"'
    job_ids = [Claimed.perform_later().id for _ in range(count)]
    for job_id in job_ids:
        database.query(f"DELETE FROM {quote}{database.prefix}_ready_executions{quote} WHERE job_id = {job_id}")
        owner = "NULL" if process_id is None else str(process_id)
        database.query(
            f"INSERT INTO {quote}{database.prefix}_claimed_executions{quote} (job_id, process_id, created_at) "
            f"VALUES ({job_id}, {owner}, '2000-01-01 00:00:00')")
    return job_ids


class Claimed(tavrin.ActiveJob):
    def perform(self):
        pass


@pytest.fixture
def tv(client):
    client.register_job_class(Claimed)
    return client


def test_register_heartbeat_and_deregister_the_supervisor(tv, database):
    process_id = tv.register_supervisor()
    assert isinstance(process_id, int)
    [[kind, name, pid, hostname]] = rows(
        database, "kind, name, pid, hostname", f"id = {process_id} AND metadata IS NULL AND supervisor_id IS NULL")
    assert (kind, name, int(pid), hostname) == ("Supervisor", "supervisor", os.getpid(), socket.gethostname())

    quote = "`" if database.backend == "mysql" else '"'
    database.query(
        f"UPDATE {quote}{database.prefix}_processes{quote} SET last_heartbeat_at = '2000-01-01 00:00:00', "
        f"metadata = '{{\"a\":1}}' WHERE id = {process_id}")
    assert tv.heartbeat_process(process_id) is None
    [[beat, metadata]] = rows(database, "last_heartbeat_at, metadata", f"id = {process_id}")
    assert not beat.startswith("2000") and metadata == '{"a":1}'
    assert tv.heartbeat_process(process_id=999999) is None

    assert tv.deregister_process(process_id) is None
    assert tv.deregister_process(process_id) is None
    assert rows(database, "id") == []


@pytest.mark.parametrize("bad, error", [(None, TypeError), ("x", TypeError), (2**63, OverflowError)])
def test_process_ids_must_be_integers(tv, bad, error):
    for method in (tv.heartbeat_process, tv.deregister_process, tv.supervisor_fail_claimed_by_process_id):
        with pytest.raises(error, match="argument 'process_id'"):
            method(bad)
    with pytest.raises(TypeError):
        tv.heartbeat_process()


def test_failing_the_claims_of_a_child(tv, database):
    child = add_process(database)
    add_claims(database, tv, child, 3)
    add_claims(database, tv, add_process(database, hostname="web-2"), 1)

    assert tv.supervisor_fail_claimed_by_process_id(child) == 3
    texts = [row[0] for row in database.query(
        f"SELECT error FROM {'`' if database.backend == 'mysql' else chr(34)}{database.prefix}_failed_executions"
        f"{'`' if database.backend == 'mysql' else chr(34)}")]
    assert texts == [f'Child process {child} (pid=4242, host=Some("web-1")) crashed'] * 3
    assert rows(database, "id", f"id = {child}") == []
    assert tv.supervisor_fail_claimed_by_process_id(child) == 0

    assert tv.supervisor_fail_claimed_by_pid(4242, "elsewhere") == 0
    assert tv.supervisor_fail_claimed_by_pid(pid=4242, hostname="web-2") == 1
    assert table_count(database, "claimed_executions") == 0
    with pytest.raises(TypeError, match="argument 'hostname'"):
        tv.supervisor_fail_claimed_by_pid(1234, None)


def test_maintenance(database, no_queue_file):
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, process_alive_threshold=0)
    tv.create_tables()
    tv.register_job_class(Claimed)
    own = tv.register_supervisor()
    dead = add_process(database)
    add_claims(database, tv, dead, 2)
    add_claims(database, tv, None, 1)
    assert tv.supervisor_run_maintenance(own) == (1, 1)
    assert [int(i) for [i] in rows(database, "id")] == [own]
    assert table_count(database, "failed_executions") == 3
    assert tv.supervisor_run_maintenance(exclude_process_id=own) == (0, 0)
    assert tv.supervisor_run_maintenance(None) == (1, 0)
    with pytest.raises(TypeError):
        tv.supervisor_run_maintenance()
    tv.close()


def test_database_failures_name_the_method(no_queue_file, tmp_path):
    tv = tavrin.Tavrin(f"sqlite:///{tmp_path / 'none.db'}")
    # No tables: every statement fails.
    cases = [
        (tv.register_supervisor, (), "register_supervisor failed: "),
        (tv.heartbeat_process, (1,), "heartbeat_process failed: Database error: "),
        (tv.deregister_process, (1,), "deregister_process failed: Database error: "),
        (tv.supervisor_run_maintenance, (None,), "supervisor_run_maintenance failed: Database error: "),
        (tv.supervisor_fail_claimed_by_process_id, (1,), "fail_claimed_by_process_id failed: Database error: "),
        (tv.supervisor_fail_claimed_by_pid, (1, "h"), "fail_claimed_by_pid failed: Database error: "),
    ]
    for method, args, prefix in cases:
        with pytest.raises(RuntimeError) as raised:
            method(*args)
        assert str(raised.value).startswith(prefix), str(raised.value)
    tv.close()


def test_the_roles_own_rows_are_read_from_their_slots(tv, database):
    assert tv.current_worker_process_id() is None
    assert tv.current_dispatcher_process_id() is None
    process_id = tv.register_worker_process()
    assert tv.current_worker_process_id() == process_id
    [[kind, pid]] = rows(database, "kind, pid", f"id = {process_id}")
    assert (kind, int(pid)) == ("Worker", os.getpid())
    assert tv.current_dispatcher_process_id() is None


@pytest.mark.parametrize("register, kind", [("register_worker_process", "Worker"), ("register_supervisor", "Supervisor")])
def test_each_explicit_registration_inserts_a_row_of_its_own(tv, database, register, kind):
    first = getattr(tv, register)()
    second = getattr(tv, register)()
    assert first != second
    assert sorted(int(i) for [i] in rows(database, "id", f"kind = '{kind}'")) == sorted([first, second])
    if kind == "Worker":
        assert tv.current_worker_process_id() == second
