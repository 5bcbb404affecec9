"""The queue pages, the pause and resume actions and the processes page of
the dashboard over HTTP, on every backend."""

import json
import urllib.parse

import pytest

from conftest import free_port, wait_until_listening
from dashboard_http import request
from recurring_rows import add_task, task_id
from tavrin import ActiveJob

ODD_NAMES = ["a b", "/", "?", "#", "%", "<b>&'\"</b>", "caf\u00e9"]


class ToQueue(ActiveJob):
    queue_as = lambda queue, **kwargs: queue  # noqa: E731


def segment(name):
    return urllib.parse.quote(name, safe="")


@pytest.fixture
def dashboard(client):
    client.register_job_class(ToQueue)
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    return port


def post(port, target):
    status, headers, body = request(port, "POST", target)
    assert body == b""
    return status, headers.get("location")


@pytest.mark.parametrize("name", ODD_NAMES)
def test_pause_and_resume_one_queue_redirect_to_it_as_one_segment(client, dashboard, name):
    for _ in range(2):
        status, location = post(dashboard, f"/queues/{segment(name)}/pause")
        assert status == 303
        assert location.startswith("/queues/")
        assert urllib.parse.unquote(location.removeprefix("/queues/")) == name
        assert "/" not in location.removeprefix("/queues/")
    assert client.paused_queues() == [name]
    for _ in range(2):
        assert post(dashboard, f"/queues/{segment(name)}/resume")[0] == 303
    assert client.paused_queues() == []


def test_all_pauses_and_resumes_every_queue_even_one_named_all(client, dashboard):
    for queue in ("a", "all", "b"):
        client.perform_later(ToQueue, queue)
    client.pause_queue("a")
    assert post(dashboard, "/queues/all/pause") == (303, "/queues")
    assert client.paused_queues() == ["a", "all", "b"]
    assert post(dashboard, "/queues/all/resume") == (303, "/queues")
    assert client.paused_queues() == []
    assert post(dashboard, "/queues/all/resume") == (303, "/queues")


def test_queues_page_shows_counts_pauses_and_limits_with_names_escaped(database, no_queue_file, tmp_path):
    import tavrin

    tv = tavrin.Tavrin(
        database.url,
        table_name_prefix=database.prefix,
        experimental_queue_concurrency={"<b>&'\"</b>": 2},
    )
    try:
        tv.create_tables()
        tv.register_job_class(ToQueue)
        for name in ODD_NAMES:
            tv.perform_later(ToQueue, name)
        tv.perform_later(ToQueue, "a b")
        tv.pause_queue("/")
        port = free_port()
        tv.start_control_plane(f"127.0.0.1:{port}")
        wait_until_listening(port)
        status, _, body = request(port, "GET", "/queues")
        page = body.decode()
        assert status == 200, page
        assert "<b>&" not in page
        assert "&lt;b&gt;&amp;&#x27;&quot;&lt;&#x2F;b&gt;" in page
        assert 'href="/queues/a%20b"' in page
        assert 'href="/queues/%2F"' in page
        assert 'href="/queues/%3F"' in page
        assert 'href="/queues/%23"' in page
        assert 'href="/queues/%25"' in page
        assert "limit 2" in page
        assert page.count("Paused") >= 1
        status, _, body = request(port, "GET", "/queues?status=paused")
        assert status == 200
        assert 'href="/queues/%2F"' in body.decode() and 'href="/queues/a%20b"' not in body.decode()

        status, _, body = request(port, "GET", f"/queues/{segment('/')}")
        page = body.decode()
        assert status == 200, page
        assert 'action="/queues/%2F/resume"' in page
        status, _, body = request(port, "GET", f"/queues/{segment('a b')}")
        assert 'action="/queues/a%20b/pause"' in body.decode()
    finally:
        tv.close()


def add_process(database, name, heartbeat_age, metadata, hostname="host"):
    quote = "`" if database.backend == "mysql" else '"'
    table = f"{quote}{database.prefix}_processes{quote}"
    if database.backend == "postgres":
        at = f"NOW() AT TIME ZONE 'UTC' - INTERVAL '{heartbeat_age} seconds'"
    elif database.backend == "mysql":
        at = f"UTC_TIMESTAMP() - INTERVAL {heartbeat_age} SECOND"
    else:
        at = f"strftime('%Y-%m-%d %H:%M:%f', 'now', '-{heartbeat_age} seconds')"
    host = "NULL" if hostname is None else f"'{hostname}'"
    meta = "NULL" if metadata is None else "'" + metadata.replace("'", "''") + "'"
    database.query(
        f"INSERT INTO {table} (kind, last_heartbeat_at, pid, hostname, metadata, created_at, name) "
        f"VALUES ('Worker', {at}, 42, {host}, {meta}, {at}, '{name}')"
    )


def test_processes_page_shows_dead_and_quiet_processes_and_escapes_metadata(client, database, dashboard):
    add_process(database, "alive-one", 10, json.dumps({"quiet": True, "revision": "<i>r1</i>", "rss_bytes": 1536}))
    add_process(database, "dead-one", 3600, "not json", hostname=None)
    status, _, body = request(dashboard, "GET", "/workers")
    page = body.decode()
    assert status == 200, page
    assert "alive-one" in page and "dead-one" in page
    assert "Quiet" in page and "Dead" in page and "Active" in page
    assert "&lt;i&gt;r1&lt;&#x2F;i&gt;" in page and "<i>r1" not in page
    assert "1.5 KiB" in page
    assert "unknown" in page and "N/A" in page


def test_actions_under_a_mount_path_return_to_their_page_under_it(client, database):
    import tavrin

    add_task(database, "nightly")
    ident = task_id(database, "nightly")
    cases = [
        ("/queues/a%20b/pause", "/admin/jobs/queues/a%20b"),
        ("/queues/all/resume", "/admin/jobs/queues"),
        (f"/recurring-jobs/{ident}/run", "/admin/jobs/recurring-jobs"),
    ]
    for path, location in cases:
        status, headers, body = client.handle_control_plane_request(
            tavrin.AsgiRequest("POST", path, "", [], b"", "/admin/jobs")
        )
        assert (status, dict(headers).get(b"location"), body) == (303, location.encode(), b""), path
