"""The health report through the request bridge and the dashboard's own server: its status in each state of the
process table, the job counts and waits, and 503 once the database cannot be reached."""

import datetime
import json

import pytest

import tavrin
from freezing_proxy import FreezingProxy, through
from conftest import free_port, wait_until_listening
from dashboard_http import ask, request


def stamp(seconds_ago):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return moment.strftime("%Y-%m-%d %H:%M:%S.%f")


def add_process(database, kind, seconds_ago):
    database.query(
        f"INSERT INTO {database.table('processes')} (kind, last_heartbeat_at, pid, name, created_at) "
        f"VALUES ('{kind}', '{stamp(seconds_ago)}', 1, '{kind.lower()}-1', '{stamp(seconds_ago)}')"
    )


def health(client):
    status, headers, body = ask(client, "GET", "/health")
    assert status == 200, body
    assert headers == [(b"content-type", b"application/json")]
    return json.loads(body)


@pytest.mark.parametrize(
    "processes, status",
    [
        ([], "unavailable"),
        ([("Scheduler", 2), ("Dispatcher", 2)], "healthy"),
        ([("Worker", 400), ("Dispatcher", 2)], "unavailable"),
        ([("Worker", 900), ("Worker", 2)], "healthy"),
        ([("Worker", 2), ("Scheduler", 400)], "degraded"),
    ],
)
def test_status_follows_the_live_process_kinds(client, database, processes, status):
    for kind, seconds_ago in processes:
        add_process(database, kind, seconds_ago)
    report = health(client)
    assert report["status"] == status
    assert set(report["processes"]) == {kind.lower() for kind, _ in processes}
    if ("Worker", 2) in processes:
        assert report["processes"]["worker"]["alive"] is True
        assert report["processes"]["worker"]["last_heartbeat_seconds_ago"] in (2, 3)


def test_counts_and_waits_of_the_job_tables(client, database):
    class Waiting(tavrin.ActiveJob):
        pass

    client.register_job_class(Waiting)
    for _ in range(3):
        client.perform_later(Waiting)
    status, _, body = ask(client, "GET", "/health")
    text = body.decode()
    assert status == 200
    assert text.startswith('{"jobs":{"blocked":0,"failed":0,"in_progress":0,"ready":3,"scheduled":0},"latency":')
    assert '"processing_seconds":0.0' in text
    assert text.endswith('"processes":{},"status":"unavailable","version":"0.3.14"}')
    assert 0.0 <= json.loads(text)["latency"]["pending_seconds"] < 60


def test_the_server_answers_the_same_report(client, database):
    add_process(database, "Worker", 1)
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    status, headers, body = request(port, "GET", "/health")
    assert (status, headers["content-type"], json.loads(body)["status"]) == (200, "application/json", "healthy")


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_without_a_database_the_answer_is_503(client, database):
    proxy = FreezingProxy(database.host, database.port)
    proxied = tavrin.Tavrin(through(database.url, proxy.port), table_name_prefix=database.prefix, db_io_timeout=2)
    try:
        assert ask(proxied, "GET", "/health")[0] == 200
        proxy.close()
        status, headers, body = ask(proxied, "GET", "/health")
        assert status == 503
        assert headers == [(b"content-type", b"text/plain; charset=utf-8")]
        assert body
    finally:
        proxied.close()


def test_a_missing_table_after_a_live_database_is_500(client, database):
    database.query(f"DROP TABLE {database.table('ready_executions')}")
    status, _, body = ask(client, "GET", "/health")
    assert status == 500
    assert body
