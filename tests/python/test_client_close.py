import gc
import os

import pytest

from tavrin import AsgiRequest, Tavrin


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_close_twice_then_database_calls_fail(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.ping() is True
    assert client.close() is None
    assert client.close() is None
    calls = (client.ping, client.create_tables, lambda: client.perform_all_later([]), client.spawn_all,
             client.spawn_dispatcher, client.spawn_scheduler, client.spawn_job_claim_poller)
    for call in calls:
        with pytest.raises(RuntimeError, match="^Tavrin client is closed$"):
            call()
    assert repr(client).startswith("Tavrin(url=")


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_close_ends_the_database_sessions(database, no_queue_file, connections_to):
    before = connections_to(database.port)
    client = Tavrin(database.url)
    assert client.ping() is True
    # The dashboard's own connection too.
    client.handle_control_plane_request(AsgiRequest("GET", "/health", "", [], b"", ""))
    opened = connections_to(database.port) - before
    assert opened
    client.close()
    assert not opened & connections_to(database.port)


def test_no_thread_left_once_released(no_queue_file):
    gc.collect()
    baseline = thread_count()
    client = Tavrin("sqlite::memory:")
    assert thread_count() == baseline + 16
    del client
    gc.collect()
    assert thread_count() == baseline

    client = Tavrin("sqlite::memory:")
    client.on_start(print)
    client.handle_control_plane_request(AsgiRequest("GET", "/nowhere", "", [], b"", ""))  # the dashboard's threads
    client.close()
    assert thread_count() == baseline
    del client
    gc.collect()
    assert thread_count() == baseline
