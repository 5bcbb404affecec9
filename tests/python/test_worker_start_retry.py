"""A worker started while its database server cannot be reached (a proxy the test stops, then starts again): each failed start is logged and tried again
with backoff, and once the server answers the worker registers and runs jobs."""

import queue
import time

import pytest

import tavrin
from freezing_proxy import FreezingProxy, through
from tavrin import ActiveJob


class Noted(ActiveJob):
    pass


def wait_for(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_a_worker_started_while_the_server_is_down_starts_once_it_is_back(client, database, output):
    proxy = FreezingProxy(database.host, database.port)
    port = proxy.port
    worker = tavrin.Tavrin(
        through(database.url, port),
        table_name_prefix=database.prefix,
        process_heartbeat_interval=0.3,
        worker_polling_interval=0.05,
    )
    try:
        worker.register_job_class(Noted)
        jobs = queue.Queue()
        worker.bind_queue(jobs)
        proxy.close()  # the server goes away: its sessions end, new ones are refused
        proxy = None
        worker.spawn_job_claim_poller()
        assert wait_for(lambda: output.text().count("Worker start failed, retrying in 0.3 s: ") >= 2)
        assert "Worker main loop ended with an error" not in output.text()
        assert database.query(f"SELECT id FROM {database.prefix}_processes") == []

        proxy = FreezingProxy(database.host, database.port, listen_port=port)
        assert wait_for(lambda: database.query(f"SELECT kind FROM {database.prefix}_processes") == [["Worker"]])
        client.register_job_class(Noted)
        job = client.perform_later(Noted)
        jobs.get(timeout=20).perform()
        assert database.query(f"SELECT job_id FROM {database.prefix}_claimed_executions") == []
        assert database.query(f"SELECT job_id FROM {database.prefix}_ready_executions WHERE job_id = {job.id}") == []
    finally:
        worker.close()
        if proxy:
            proxy.close()
