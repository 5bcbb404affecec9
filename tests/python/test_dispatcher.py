"""The dispatcher started from Python: scheduled jobs become ready when due, and close() ends its loop."""

import time

from conftest import wait_for
from enqueue_checks import placement
from tavrin import ActiveJob


class Later(ActiveJob):
    queue = "later"


def is_ready(database, job_id):
    return bool(database.query(f"SELECT 1 FROM {database.prefix}_ready_executions WHERE job_id = {job_id}"))


def test_spawned_dispatcher_makes_scheduled_jobs_ready_when_due(database, no_queue_file):
    import tavrin

    client = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, dispatcher_polling_interval=0.05)
    try:
        client.create_tables()
        due_soon = client.perform_later(Later, _scheduled_at=time.time() + 0.5)
        much_later = client.perform_later(Later, _scheduled_at=time.time() + 3600)
        assert placement(database, due_soon.id) == "scheduled"
        assert client.spawn_dispatcher() is None
        assert wait_for(lambda: is_ready(database, due_soon.id))
        assert placement(database, due_soon.id) == "ready"
        assert placement(database, much_later.id) == "scheduled"
        rows = database.query(f"SELECT kind, name FROM {database.prefix}_processes")
        assert rows == [["Dispatcher", "dispatcher"]]
    finally:
        client.close()
    assert database.query(f"SELECT id FROM {database.prefix}_processes") == []
