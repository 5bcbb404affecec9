from tavrin import Tavrin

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
