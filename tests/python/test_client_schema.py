import re
import subprocess
import sys
import time

import pytest

from conftest import child_environment
from enqueue_checks import placement
from tavrin import ActiveJob, Tavrin

TABLES = [
    "blocked_executions",
    "claimed_executions",
    "failed_executions",
    "jobs",
    "pauses",
    "processes",
    "ready_executions",
    "recurring_executions",
    "recurring_tasks",
    "scheduled_executions",
    "semaphores",
]


def test_create_tables_twice(database, no_queue_file, capfd):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.create_tables() is True
    created = database.tables()
    assert created == [f"{database.prefix}_{name}" for name in TABLES]
    assert client.create_tables() is True
    assert database.tables() == created
    client.close()
    out = capfd.readouterr().out
    assert out.count(f"Database tables created successfully with prefix: {database.prefix}\n") == 2


def test_ping_without_schema(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.ping() is True
    assert database.tables() == []
    client.close()


def test_prefix_with_nul_is_refused(database, no_queue_file):
    with pytest.raises(ValueError, match="^table_name_prefix must not contain a NUL character$"):
        Tavrin(database.url, table_name_prefix=database.prefix + "\x00x")


# The longest prefix whose table names the server keeps whole, and one longer.
LONGEST_PREFIX = {"postgres": 42, "mysql": 43, "sqlite": 80}
LIMIT_TEXT = {"postgres": "PostgreSQL: {} would have {} bytes, the limit is 63",
              "mysql": "MySQL: {} would have {} characters, the limit is 64"}


def long_prefix(database, length):
    """A prefix of `length` characters whose tables the fixture drops."""
    return (database.prefix + "_" + "x" * length)[:length]


def test_a_prefix_too_long_for_the_server_is_refused(database, no_queue_file):
    prefix = long_prefix(database, LONGEST_PREFIX[database.backend] + 1)
    if database.backend == "sqlite":
        client = Tavrin(database.url, table_name_prefix=prefix)
        assert client.create_tables() is True
        client.close()
        return
    name = f"'{prefix}_scheduled_executions'"
    message = "table_name_prefix is too long for " + LIMIT_TEXT[database.backend].format(
        "the table name " + name, len(prefix) + 21
    )
    with pytest.raises(ValueError) as raised:
        Tavrin(database.url, table_name_prefix=prefix)
    assert str(raised.value) == message
    assert database.tables() == []


@pytest.mark.parametrize("length", [15, 25, "longest"])
def test_long_prefixes_get_every_table_and_index(database, no_queue_file, capfd, length):
    length = LONGEST_PREFIX[database.backend] if length == "longest" else length
    prefix = long_prefix(database, length)
    client = Tavrin(database.url, table_name_prefix=prefix)
    assert client.create_tables() is True
    assert client.create_tables() is True
    client.close()
    assert database.tables() == sorted(f"{prefix}_{name}" for name in TABLES)
    assert len(database.indexes()) == (14 if database.backend == "postgres" else 16)
    assert " WARN " not in capfd.readouterr().out


def drop_index(database, index, table):
    database.query(f"DROP INDEX {index}" + (f" ON {table}" if database.backend == "mysql" else ""))


def test_a_set_up_that_cannot_build_an_index_reports_failure(client, database, capfd):
    index = f"index_{database.prefix}_recurring_executions_on_task_key_and_run_at"
    runs = f"{database.prefix}_recurring_executions"
    every_index = database.indexes()
    drop_index(database, index, runs)
    # Those created after it (none on PostgreSQL) must come back all the same.
    semaphores = f"{database.prefix}_semaphores"
    for later in (name for name in every_index if name.startswith(f"idx_{semaphores}_")):
        drop_index(database, later, semaphores)
    at = "'2024-01-01 00:00:00'"
    for job in (1, 2):
        database.query(
            f"INSERT INTO {database.prefix}_jobs (id, queue_name, class_name, priority, created_at, updated_at) "
            f"VALUES ({job}, 'q', 'Job', 0, {at}, {at})"
        )
        database.query(f"INSERT INTO {runs} (job_id, task_key, run_at, created_at) VALUES ({job}, 'same', {at}, {at})")
    capfd.readouterr()
    assert client.create_tables() is False
    out = capfd.readouterr().out
    assert "Check for duplicate (task_key, run_at) data." in out
    assert re.search(r" ERROR tavrin::types: \d+: Failed to create tables: ", out), out
    assert "Database tables created successfully" not in out
    assert database.indexes() == [name for name in every_index if name != index]


def test_a_foreign_jobs_table_fails_the_set_up(database, no_queue_file, capfd):
    database.query(f"CREATE TABLE {database.prefix}_jobs (id bigint PRIMARY KEY, title text)")
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.create_tables() is False
    client.close()
    assert database.tables() == [f"{database.prefix}_{name}" for name in TABLES]
    assert not [name for name in database.indexes() if name.startswith(f"idx_{database.prefix}_jobs_")]
    assert "Database tables created successfully" not in capfd.readouterr().out


SET_UP_AT_ONCE = """
import sys, time, tavrin
url, prefix, start = sys.argv[1], sys.argv[2], float(sys.argv[3])
client = tavrin.Tavrin(url, table_name_prefix=prefix)
time.sleep(max(0.0, start - time.time()))
print("created:", client.create_tables(), flush=True)
client.close()
"""


def test_set_ups_in_four_processes_at_once_all_succeed(database, no_queue_file):
    start = time.time() + 3
    children = [
        subprocess.Popen(
            [sys.executable, "-c", SET_UP_AT_ONCE, database.url, database.prefix, str(start)],
            env=child_environment(),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        for _ in range(4)
    ]
    outputs = [child.communicate(timeout=120)[0] for child in children]
    assert [child.returncode for child in children] == [0] * 4, outputs
    for output in outputs:
        assert "created: True" in output and " ERROR " not in output, output
    assert database.tables() == [f"{database.prefix}_{name}" for name in TABLES]
    assert len(database.indexes()) == (14 if database.backend == "postgres" else 16)


class Mail(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, address):
        return address


def test_keys_that_differ_in_case_accents_or_trailing_blanks_get_their_own_semaphores(client, database):
    client.register_job_class(Mail)
    addresses = ["alice@example.com", "Alice@Example.com", "alice@example.com ", "alicé@example.com"]
    jobs = [client.perform_later(Mail, address) for address in addresses]
    assert [job.concurrency_key for job in jobs] == [f"Mail/{address}" for address in addresses]
    assert [placement(database, job.id) for job in jobs] == ["ready"] * 4
    # The limit still holds for each key.
    assert placement(database, client.perform_later(Mail, "Alice@Example.com").id) == "blocked"
    assert int(database.query(f"SELECT COUNT(*) FROM {database.prefix}_semaphores")[0][0]) == 4
