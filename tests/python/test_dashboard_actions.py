"""The dashboard's job actions over HTTP, on its own server and through the
request bridge, on every backend: what each action changes, where it sends the
browser, and the refusal of posts from other sites."""

import concurrent.futures
import contextlib
import sqlite3
import time
import types

import pytest

from admin_jobs import OnePerUser, Other, Plain, fail
from conftest import free_port, wait_until_listening
from dashboard_http import ask
from dashboard_http import request as http_request
from enqueue_checks import job_count, placement

# The bound values one statement may carry on each backend.
BIND_LIMIT = {"postgres": 65535, "mysql": 65535, "sqlite": 999}


class Descriptor:
    def __init__(self, job_class):
        self.job_class, self.args, self.kwargs, self.options = job_class, (), {}, {}


@pytest.fixture(params=["server", "bridge"])
def dashboard(request, client):
    """post(path, query="", headers={}) -> (status, headers, body), and the host the requests name."""
    if request.param == "server":
        port = free_port()
        client.start_control_plane(f"127.0.0.1:{port}")
        wait_until_listening(port)
        host = f"127.0.0.1:{port}"

        def post(path, query="", headers=None):
            return http_request(port, "POST", path + ("?" + query if query else ""), headers)

    else:
        host = "dash.local"

        def post(path, query="", headers=None):
            sent = [(b"host", host.encode())] + [(k.lower().encode(), v.encode()) for k, v in (headers or {}).items()]
            status, answered, body = ask(client, "POST", path, query, sent)
            return status, {k.decode(): v.decode() for k, v in answered}, body

    return types.SimpleNamespace(post=post, host=host)


def rows(database, sql):
    return database.query(sql.replace("{p}", database.prefix))


def execution_id(database, kind, job_id):
    return int(rows(database, f"SELECT id FROM {{p}}_{kind}_executions WHERE job_id = {job_id}")[0][0])


def finished(database, job_id):
    return rows(database, f"SELECT COUNT(*) FROM {{p}}_jobs WHERE id = {job_id} AND finished_at IS NOT NULL") == [["1"]]


def redirect(answer):
    status, headers, body = answer
    assert (status, body) == (303, b""), answer
    return headers["location"]


def test_failed_jobs_are_retried_and_discarded_by_job_id(client, database, dashboard):
    first, second = client.perform_later(Plain).id, client.perform_later(Plain).id
    fail(database, [first, second])
    referer = {"Referer": f"http://{dashboard.host}/failed-jobs?page=2&queue_name=a%20b"}
    assert redirect(dashboard.post(f"/failed-jobs/{first}/retry", headers=referer)) == "/failed-jobs?page=2&queue_name=a%20b"
    assert placement(database, first) == "ready"
    assert dashboard.post(f"/failed-jobs/{first}/retry")[::2] == (404, b"")
    assert redirect(dashboard.post(f"/failed-jobs/{second}/delete")) == "/failed-jobs"
    assert finished(database, second)
    assert dashboard.post(f"/failed-jobs/{second}/delete")[0] == 404
    assert dashboard.post("/failed-jobs/abc/retry")[0] == 400


def test_failed_jobs_are_retried_and_discarded_in_bulk_by_filter(client, database, dashboard):
    plain = [client.perform_later(Plain).id for _ in range(3)]
    other = [client.perform_later(Other).id for _ in range(2)]
    fail(database, plain + other)
    referer = {"Referer": f"http://{dashboard.host}/failed-jobs?page=3&class_name=Plain"}
    answer = dashboard.post("/failed-jobs/all/retry", "class_name=Plain", referer)
    assert redirect(answer) == "/failed-jobs?class_name=Plain"
    assert [placement(database, i) for i in plain] == ["ready"] * 3
    status, _, body = dashboard.post("/failed-jobs/all/delete", "since=yesterday")
    assert (status, body.startswith(b"since: invalid timestamp 'yesterday': ")) == (400, True)
    assert redirect(dashboard.post("/failed-jobs/all/delete", "until=2026-03-01T12:00:00Z")) == "/failed-jobs"
    assert all(finished(database, i) for i in other)
    assert int(rows(database, "SELECT COUNT(*) FROM {p}_failed_executions")[0][0]) == 0


def test_blocked_jobs_are_unblocked_to_ready_or_cancelled_by_their_row_id(client, database, dashboard):
    client.register_job_class(OnePerUser)
    client.perform_later(OnePerUser, 1)
    waiting = [client.perform_later(OnePerUser, 1).id for _ in range(3)]
    rows_of = [execution_id(database, "blocked", i) for i in waiting]
    assert redirect(dashboard.post(f"/blocked-jobs/{rows_of[0]}/unblock")) == "/blocked-jobs"
    assert placement(database, waiting[0]) == "ready"
    assert dashboard.post(f"/blocked-jobs/{rows_of[0]}/unblock")[0] == 404
    assert redirect(dashboard.post(f"/blocked-jobs/{rows_of[1]}/cancel")) == "/blocked-jobs"
    assert job_count(database) == 3
    assert dashboard.post(f"/blocked-jobs/{rows_of[1]}/cancel")[0] == 404
    assert redirect(dashboard.post("/blocked-jobs/all/unblock", "class_name=Plain")) == "/blocked-jobs"
    assert placement(database, waiting[2]) == "blocked"
    referer = {"Referer": f"http://{dashboard.host}/blocked-jobs?page=2&queue_name=default"}
    answer = dashboard.post("/blocked-jobs/all/unblock", "class_name=OnePerUser&queue_name=default", referer)
    assert redirect(answer) == "/blocked-jobs?queue_name=default"
    assert placement(database, waiting[2]) == "ready"


def test_a_scheduled_job_is_cancelled_once_by_its_row_id(client, database, dashboard):
    later = client.perform_later(Plain, _scheduled_at=time.time() + 3600).id
    row = execution_id(database, "scheduled", later)
    referer = {"Referer": f"http://{dashboard.host}/scheduled-jobs?page=2"}
    assert redirect(dashboard.post(f"/scheduled-jobs/{row}/cancel", headers=referer)) == "/scheduled-jobs"
    assert finished(database, later)
    assert dashboard.post(f"/scheduled-jobs/{row}/cancel")[0] == 404
    assert dashboard.post("/scheduled-jobs/all/cancel")[0] == 400


def test_an_action_mounted_under_a_prefix_returns_to_its_own_page(client, database):
    later = client.perform_later(Plain, _scheduled_at=time.time() + 3600).id
    row = execution_id(database, "scheduled", later)
    status, headers, _ = ask(client, "POST", f"/scheduled-jobs/{row}/cancel", base_path="/admin/jobs")
    assert (status, dict(headers)[b"location"]) == (303, b"/admin/jobs/scheduled-jobs")


def test_bulk_unblock_takes_more_rows_than_one_statement_may_bind(client, database, dashboard):
    count = BIND_LIMIT[database.backend] + 1
    client.perform_all_later([Descriptor(Plain) for _ in range(count)])
    rows(database, "INSERT INTO {p}_blocked_executions (job_id, queue_name, priority, concurrency_key, expires_at, "
                   "created_at) SELECT job_id, queue_name, priority, 'k', created_at, created_at FROM {p}_ready_executions")
    rows(database, "DELETE FROM {p}_ready_executions")
    assert redirect(dashboard.post("/blocked-jobs/all/unblock")) == "/blocked-jobs"
    assert int(rows(database, "SELECT COUNT(*) FROM {p}_ready_executions")[0][0]) == count
    assert int(rows(database, "SELECT COUNT(*) FROM {p}_blocked_executions")[0][0]) == 0


@pytest.mark.parametrize(
    "headers, status",
    [
        ({"Origin": "http://evil.example"}, 403),
        ({"Sec-Fetch-Site": "cross-site"}, 403),
        ({"Origin": "http://{host}"}, 303),
        ({"Sec-Fetch-Site": "same-origin"}, 303),
        ({}, 303),
    ],
)
def test_posts_from_another_site_are_refused(client, database, dashboard, headers, status):
    later = client.perform_later(Plain, _scheduled_at=time.time() + 3600).id
    row = execution_id(database, "scheduled", later)
    sent = {name: value.format(host=dashboard.host) for name, value in headers.items()}
    assert dashboard.post(f"/scheduled-jobs/{row}/cancel", headers=sent)[0] == status
    assert finished(database, later) == (status == 303)


@pytest.mark.parametrize(
    "headers, status",
    [
        ({"Origin": "http://evil.example"}, 403),
        ({"Sec-Fetch-Site": "cross-site"}, 403),
        ({"Origin": "http://127.0.0.1:{port}"}, 303),
        ({}, 303),
    ],
)
def test_posts_from_another_site_are_refused_under_an_asgi_server(
    sqlite_client, mounted_dashboard, tmp_path, headers, status
):
    sqlite_client.create_tables()
    later = sqlite_client.perform_later(Plain, _scheduled_at=time.time() + 3600)
    with contextlib.closing(sqlite3.connect(tmp_path / "dash.db")) as db:
        [(row,)] = db.execute("SELECT id FROM tavrin_scheduled_executions WHERE job_id = ?", (later.id,)).fetchall()
    sent = {name: value.format(port=mounted_dashboard) for name, value in headers.items()}
    answer = http_request(mounted_dashboard, "POST", f"/admin/jobs/scheduled-jobs/{row}/cancel", sent)
    assert answer[0] == status
    if status == 303:
        assert answer[1]["location"] == "/admin/jobs/scheduled-jobs"


def answer_while_held(database, held_sql, post):
    """post() while another transaction holds what `held_sql` took: it waits for that one to commit, then answers."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        with database.held_transaction(held_sql):
            pending = pool.submit(post)
            with pytest.raises(concurrent.futures.TimeoutError):
                pending.result(timeout=0.3)
        return pending.result(timeout=30)


def moved_to_ready(kind, row, job_id):
    """What the dispatcher's promotion or a concurrency release writes for a waiting row."""
    return (f"DELETE FROM {{p}}_{kind}_executions WHERE id = {row};\n"
            f"INSERT INTO {{p}}_ready_executions (job_id, queue_name, priority, created_at) "
            f"VALUES ({job_id}, 'default', 0, '2026-03-01 12:00:00');")


def test_a_cancel_that_loses_the_row_to_the_promotion_answers_gone_and_the_job_runs(client, database, dashboard):
    later = client.perform_later(Plain, _scheduled_at=time.time() + 3600).id
    row = execution_id(database, "scheduled", later)
    promotion = moved_to_ready("scheduled", row, later).replace("{p}", database.prefix)
    answer = answer_while_held(database, promotion, lambda: dashboard.post(f"/scheduled-jobs/{row}/cancel"))
    assert answer[::2] == (404, b"")
    assert placement(database, later) == "ready"
    assert not finished(database, later)


@pytest.mark.parametrize("action", ["unblock", "cancel"])
def test_a_blocked_action_that_loses_the_row_to_a_release_answers_gone(client, database, dashboard, action):
    client.register_job_class(OnePerUser)
    client.perform_later(OnePerUser, 1)
    waiting = client.perform_later(OnePerUser, 1).id
    row = execution_id(database, "blocked", waiting)
    release = moved_to_ready("blocked", row, waiting).replace("{p}", database.prefix)
    answer = answer_while_held(database, release, lambda: dashboard.post(f"/blocked-jobs/{row}/{action}"))
    assert answer[::2] == (404, b"")
    assert placement(database, waiting) == "ready"
    assert job_count(database) == 2
