"""A role started while its database server cannot be reached (a proxy the test stops, then starts again; on SQLite,
a processes table moved away): each failed start is logged and tried again with backoff, and once the server answers
the role registers its process row within seconds, the worker then running jobs."""

import queue

import pytest

import tavrin
from conftest import wait_for
from freezing_proxy import FreezingProxy, through
from tavrin import ActiveJob


class Noted(ActiveJob):
    pass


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


SCHEDULE = "development:\n  nightly:\n    class: Noted\n    schedule: '@yearly'\n"


class Outage:
    """The database as a starting role sees it: reachable, then away, then back.

    PostgreSQL and MySQL are reached through a proxy that is stopped and started again on the same port; SQLite's
    outage is its processes table moved aside, which fails a registration the same way."""

    def __init__(self, database):
        self.database = database
        self.proxy = None
        self.url = database.url
        if database.backend != "sqlite":
            self.proxy = FreezingProxy(database.host, database.port)
            self.port = self.proxy.port
            self.url = through(database.url, self.port)

    def begin(self):
        if self.proxy:
            self.proxy.close()  # the server goes away: its sessions end, new ones are refused
            self.proxy = None
        else:
            self.database.query(f"ALTER TABLE {self.database.prefix}_processes RENAME TO {self.database.prefix}_parked")

    def end(self):
        if self.database.backend != "sqlite":
            self.proxy = FreezingProxy(self.database.host, self.database.port, listen_port=self.port)
        else:
            self.database.query(f"ALTER TABLE {self.database.prefix}_parked RENAME TO {self.database.prefix}_processes")

    def close(self):
        if self.proxy:
            self.proxy.close()


@pytest.mark.parametrize("role, kind", [("dispatcher", "Dispatcher"), ("scheduler", "Scheduler")])
def test_a_dispatcher_or_scheduler_started_while_the_server_is_down_registers_once_it_is_back(
    client, database, no_queue_file, output, role, kind
):
    (no_queue_file / "recurring.yml").write_text(SCHEDULE)
    outage = Outage(database)
    # Heartbeats a minute apart: a registration tried again only at the next heartbeat would come too late.
    tv = tavrin.Tavrin(outage.url, table_name_prefix=database.prefix, process_heartbeat_interval=60)
    current_id = getattr(tv, f"current_{role}_process_id")
    try:
        outage.begin()
        getattr(tv, f"spawn_{role}")()
        assert wait_for(lambda: output.text().count(f"{kind} start failed, retrying in ") >= 2)
        assert current_id() is None
        outage.end()
        assert wait_for(lambda: current_id() is not None, timeout=30)
        [[registered]] = database.query(f"SELECT id FROM {database.prefix}_processes WHERE kind = '{kind}'")
        assert int(registered) == current_id()
        if role == "scheduler":
            assert "Started 1 scheduled tasks" in output.text()
    finally:
        tv.close()
        outage.close()
