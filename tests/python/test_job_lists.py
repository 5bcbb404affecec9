"""The job list pages and the job details page over the request bridge, on every backend: paging,
filters, empty tables, each job state, and names full of markup and escapes."""

import datetime
import html
import re

import pytest

import tavrin
from conftest import Database, unique_prefix

BIG_ID = 5_000_000_000  # past 32 bits: a 64-bit id read as 32-bit would show another number
LISTS = ["failed-jobs", "blocked-jobs", "in-progress-jobs", "scheduled-jobs", "finished-jobs"]
MARKUP = "<b>Evil</b> \"Job\" 'x' & %2F/y"


def ask(client, path, query="", base_path=""):
    status, headers, body = client.handle_control_plane_request(
        tavrin.AsgiRequest("GET", path, query, [], b"", base_path)
    )
    return status, dict(headers), body.decode()


def page(client, path, query=""):
    status, _, body = ask(client, path, query)
    assert status == 200, body
    return body


class Rows:
    """Rows written straight into the job tables with the backend's own client."""

    def __init__(self, database):
        self.database = database

    def insert(self, table, **columns):
        values = ", ".join(self.literal(value) for value in columns.values())
        self.database.query(f"INSERT INTO {self.database.table(table)} ({', '.join(columns)}) VALUES ({values})")

    def literal(self, value):
        if value is None:
            return "NULL"
        if isinstance(value, int):
            return str(value)
        if isinstance(value, datetime.datetime):
            value = value.strftime("%Y-%m-%d %H:%M:%S")
        text = str(value).replace("'", "''")
        if self.database.backend == "mysql":
            text = text.replace("\\", "\\\\")
        return f"'{text}'"

    def job(self, job_id, class_name="Mailer", queue_name="mail", created_at="2024-05-01 10:00:00", **more):
        columns = dict(id=job_id, queue_name=queue_name, class_name=class_name, arguments="{}", priority=0)
        columns.update(created_at=created_at, updated_at=created_at)
        columns.update(more)
        self.insert("jobs", **columns)

    def failed(self, job_id, at, error='{"exception_class": "KeyError", "message": "boom"}', **job):
        self.job(job_id, **job)
        self.insert("failed_executions", id=job_id, job_id=job_id, error=error, created_at=at)

    def blocked(self, job_id, at, queue_name="mail", **job):
        self.job(job_id, queue_name=queue_name, **job)
        self.insert("blocked_executions", id=job_id + 7, job_id=job_id, queue_name=queue_name, priority=0,
                    concurrency_key="key-1", expires_at="2099-01-01 00:00:00", created_at=at)

    def claimed(self, job_id, at, process_id=None, **job):
        self.job(job_id, **job)
        self.insert("claimed_executions", id=job_id + 7, job_id=job_id, process_id=process_id, created_at=at)

    def scheduled(self, job_id, at, priority=0, **job):
        self.job(job_id, priority=priority, **job)
        self.insert("scheduled_executions", id=job_id + 7, job_id=job_id, queue_name="mail", priority=priority,
                    scheduled_at=at, created_at="2024-05-01 10:00:00")

    def finished(self, job_id, at, **job):
        self.job(job_id, finished_at=at, **job)

    def process(self, process_id, name="worker-1", hostname="web-1", pid=4711):
        self.insert("processes", id=process_id, kind="Worker", last_heartbeat_at="2099-01-01 00:00:00", pid=pid,
                    hostname=hostname, created_at="2024-05-01 10:00:00", name=name)


@pytest.fixture
def rows(database, client):
    return Rows(database)


def minutes(n):
    return datetime.datetime(2024, 5, 1, 10, 0, 0) + datetime.timedelta(minutes=n)


def listed_ids(body):
    """The job ids the page links to, in page order, once each."""
    seen = []
    for found in re.findall(r'/jobs/(\d+)"', body):
        if int(found) not in seen:
            seen.append(int(found))
    return seen


# ---- every list


@pytest.mark.parametrize(
    "path, empty_text, past_last",
    [
        ("failed-jobs", "No failed jobs found.", (303, "/failed-jobs?page=1")),
        ("blocked-jobs", "No blocked jobs found", (303, "/blocked-jobs?page=1")),
        ("in-progress-jobs", "No in-progress jobs found", (404, None)),
        ("scheduled-jobs", "No scheduled jobs found", (404, None)),
        ("finished-jobs", "No finished jobs found", (200, None)),
    ],
)
def test_an_empty_table_is_one_empty_page(client, path, empty_text, past_last):
    for query in ["", "page=0", "page=1"]:
        assert empty_text in page(client, "/" + path, query)
    status, headers, body = ask(client, "/" + path, "page=2")
    assert status == past_last[0]
    if status == 303:
        assert headers[b"location"] == past_last[1].encode() and body == ""
    if status == 404:
        assert body == "Page not found"
    for bad in ["page=abc", "page=-1", "page="]:
        status, _, body = ask(client, "/" + path, bad)
        assert status == 400 and body.startswith("Failed to deserialize query string: ")


@pytest.mark.parametrize("path", LISTS)
def test_only_the_keys_a_list_reads_may_not_repeat(client, path):
    for query, key in [("page=1&page=1", "page"), ("queue_name=a&page=1&queue_name=b", "queue_name"),
                       ("utm=x&error_like=a&error_like=b", "error_like")]:
        reason = f"duplicate field `{key}`"
        assert ask(client, "/" + path, query)[::2] == (400, "Failed to deserialize query string: " + reason)
    assert ask(client, "/" + path, "utm=a&page=1&utm=b&hours=1&hours=24")[0] == 200


@pytest.mark.parametrize("path", LISTS)
def test_a_query_is_decoded_as_a_form_and_refused_only_for_what_the_list_cannot_read(client, path):
    # A key the list does not read may hold anything.
    for query in ["utm=%FF", "utm=%zz", "utm=%", "%FF=1&page=1", "utm=%C3&class_name=a"]:
        assert ask(client, "/" + path, query)[0] == 200, query
    for query, reason in [("page=%zz", "invalid digit found in string"), ("page=%FF", "invalid digit found in string"),
                          ("class_name=%FF&class_name=%", "duplicate field `class_name`")]:
        assert ask(client, "/" + path, query)[::2] == (400, "Failed to deserialize query string: " + reason), query


def test_a_filter_value_that_is_no_clean_escape_is_read_as_a_form_reads_it(client, rows):
    rows.failed(BIG_ID, minutes(0), class_name="%zz")
    rows.failed(BIG_ID + 1, minutes(1), class_name="Bad\ufffd", queue_name="%")
    assert listed_ids(page(client, "/failed-jobs", "class_name=%zz")) == [BIG_ID]
    assert listed_ids(page(client, "/failed-jobs", "class_name=Bad%FF&queue_name=%")) == [BIG_ID + 1]


def test_failed_list_pages_newest_first_and_redirects_past_the_last_page(client, rows):
    for n in range(25):
        rows.failed(BIG_ID + n, minutes(n), class_name="Mailer Job" if n % 2 else "Report")
    newest = [BIG_ID + n for n in range(24, -1, -1)]
    assert listed_ids(page(client, "/failed-jobs")) == newest[:10]
    assert listed_ids(page(client, "/failed-jobs", "page=3")) == newest[20:]

    status, headers, _ = ask(client, "/failed-jobs", "page=4")
    assert (status, headers[b"location"]) == (303, b"/failed-jobs?page=3")
    status, headers, _ = ask(client, "/failed-jobs", "page=9&class_name=Mailer%20Job&status=x")
    assert (status, headers[b"location"]) == (303, b"/failed-jobs?page=2&class_name=Mailer+Job")

    mailers = [i for i in newest if (i - BIG_ID) % 2]
    assert listed_ids(page(client, "/failed-jobs", "class_name=Mailer+Job")) == mailers[:10]
    assert listed_ids(page(client, "/failed-jobs", "class_name=Mailer+Job&page=2")) == mailers[10:]
    # The bulk actions' bounds and error pattern do not narrow the list.
    body = page(client, "/failed-jobs", "since=2030-01-01&until=nonsense&error_like=zzz")
    assert listed_ids(body) == newest[:10]
    assert "KeyError" in body


def test_the_redirect_past_the_last_page_keeps_the_base_path(client, rows):
    rows.failed(BIG_ID, minutes(0), class_name="")
    # The bridge takes its base path from the first request it serves.
    status, headers, _ = ask(client, "/failed-jobs", "page=3&class_name=&queue_name=mail", base_path="/admin")
    assert (status, headers[b"location"]) == (303, b"/admin/failed-jobs?page=1&class_name=&queue_name=mail")
    assert f'href="/admin/jobs/{BIG_ID}"' in html.unescape(ask(client, "/failed-jobs", "class_name=")[2])


def test_blocked_list_filters_by_its_own_queue_and_redirects(client, rows):
    for n in range(12):
        rows.blocked(BIG_ID + n, minutes(n), class_name=f"C{n % 3}")
    rows.blocked(BIG_ID + 100, minutes(30), queue_name="other")
    assert listed_ids(page(client, "/blocked-jobs", "queue_name=mail&page=2")) == [BIG_ID + 1, BIG_ID]
    status, headers, _ = ask(client, "/blocked-jobs", "page=5&queue_name=mail")
    assert (status, headers[b"location"]) == (303, b"/blocked-jobs?page=2&queue_name=mail")
    assert listed_ids(page(client, "/blocked-jobs", "class_name=C1")) == [BIG_ID + n for n in (10, 7, 4, 1)]
    body = page(client, "/blocked-jobs")
    assert listed_ids(body)[0] == BIG_ID + 100
    assert f"/blocked-jobs/{BIG_ID + 107}/unblock" in html.unescape(body) and "key-1" in body


def test_in_progress_list_names_the_worker_and_answers_404_past_the_end(client, rows):
    rows.process(BIG_ID + 900, hostname="web-1", pid=4711)
    rows.process(BIG_ID + 901, hostname=None, pid=42)
    rows.claimed(BIG_ID, minutes(1), process_id=BIG_ID + 900, class_name="A")
    rows.claimed(BIG_ID + 1, minutes(2), process_id=BIG_ID + 901, class_name="B")
    rows.claimed(BIG_ID + 2, minutes(3), process_id=BIG_ID + 999, class_name="A")
    rows.claimed(BIG_ID + 3, minutes(4), process_id=None, class_name="A")
    body = page(client, "/in-progress-jobs")
    assert listed_ids(body) == [BIG_ID + 3, BIG_ID + 2, BIG_ID + 1, BIG_ID]
    for text in ["web-1:4711", "unknown:42", f"pid:{BIG_ID + 999}", ">unknown<"]:
        assert text in body
    assert listed_ids(page(client, "/in-progress-jobs", "class_name=B")) == [BIG_ID + 1]
    assert ask(client, "/in-progress-jobs", "class_name=B&page=2")[:3:2] == (404, "Page not found")


def test_scheduled_list_orders_by_time_priority_and_id_and_skips_finished_jobs(client, rows):
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    due = now + datetime.timedelta(hours=2, minutes=5, seconds=30)
    rows.scheduled(BIG_ID + 3, due, priority=1)
    rows.scheduled(BIG_ID + 2, due, priority=0)
    rows.scheduled(BIG_ID + 1, due, priority=0)
    rows.scheduled(BIG_ID + 4, now - datetime.timedelta(seconds=10), queue_name="late")
    rows.scheduled(BIG_ID + 5, now, finished_at=now)
    body = page(client, "/scheduled-jobs")
    assert listed_ids(body) == [BIG_ID + 4, BIG_ID + 1, BIG_ID + 2, BIG_ID + 3]
    assert "overdue" in body and "in 2h 5m" in body
    assert listed_ids(page(client, "/scheduled-jobs", "queue_name=late")) == [BIG_ID + 4]
    assert ask(client, "/scheduled-jobs", "page=2")[:3:2] == (404, "Page not found")


def test_finished_list_reads_one_row_more_for_the_next_page(client, rows):
    for n in range(11):
        rows.finished(BIG_ID + n, minutes(n + 61), class_name="Mailer" if n else "Other")
    rows.job(BIG_ID + 50)  # not finished
    first = page(client, "/finished-jobs")
    assert listed_ids(first) == [BIG_ID + n for n in range(10, 0, -1)]
    assert "/finished-jobs?page=2" in first
    assert "1h 2m" in first  # created 10:00, finished 11:02
    second = page(client, "/finished-jobs", "page=2")
    assert listed_ids(second) == [BIG_ID] and "/finished-jobs?page=3" not in second
    only_mailers = page(client, "/finished-jobs", "class_name=Mailer")
    assert len(listed_ids(only_mailers)) == 10 and "/finished-jobs?page=2" not in only_mailers
    far = page(client, "/finished-jobs", "page=5")
    assert listed_ids(far) == [] and "No finished jobs found" in far
    assert listed_ids(page(client, "/finished-jobs", "class_name=")) == []


# ---- job details


def test_job_details_in_each_state(client, rows):
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    rows.process(BIG_ID + 900)
    rows.job(BIG_ID, queue_name="mail/box", arguments='{"b": 1, "a": [], "exception_executions": {"Z": 2, "A": 1}}')
    rows.failed(BIG_ID + 1, "2024-05-01 10:05:00",
                error='{"exception_class": "KeyError", "message": "\'id\'", "backtrace": ["a.py:1", "b.py:2"]}')
    rows.claimed(BIG_ID + 2, now, process_id=BIG_ID + 900)
    rows.scheduled(BIG_ID + 3, now + datetime.timedelta(seconds=90))
    rows.blocked(BIG_ID + 4, now)
    rows.finished(BIG_ID + 5, "2024-05-01 11:02:05")

    pending = page(client, f"/jobs/{BIG_ID}")
    assert 'href="/queues/mail%2Fbox"' in pending and "Pending" in pending
    assert '"a": [],\n  "b": 1,' in html.unescape(pending)
    assert "A</span>: 1" in pending and "Z</span>: 2" in pending

    failed = html.unescape(page(client, f"/jobs/{BIG_ID + 1}"))
    assert "KeyError: 'id'" in failed and "a.py:1\nb.py:2" in failed and "Attempt #1" in failed
    assert f"/failed-jobs/{BIG_ID + 1}/retry" in failed and "Failed jobs" in failed

    processing = page(client, f"/jobs/{BIG_ID + 2}")
    assert "Processing" in processing and "In Progress jobs" in processing

    scheduled = page(client, f"/jobs/{BIG_ID + 3}")
    assert f"/scheduled-jobs/{BIG_ID + 10}/cancel" in scheduled and "Scheduled jobs" in scheduled

    blocked = page(client, f"/jobs/{BIG_ID + 4}")
    assert f"/blocked-jobs/{BIG_ID + 11}/unblock" in blocked and "Blocked" in blocked

    finished = page(client, f"/jobs/{BIG_ID + 5}")
    assert "Finished at" in finished and "Finished jobs" in finished and "/retry" not in finished

    assert ask(client, "/jobs/999999")[::2] == (404, "Job with ID 999999 not found")
    status, _, body = ask(client, "/jobs/abc")
    assert status == 400 and body.startswith("Invalid URL: ")


def test_a_failed_job_wins_over_its_other_executions(client, rows):
    rows.failed(BIG_ID, "2024-05-01 10:05:00", finished_at="2024-05-01 10:06:00")
    rows.insert("claimed_executions", id=BIG_ID, job_id=BIG_ID, process_id=None, created_at="2024-05-01 10:07:00")
    body = page(client, f"/jobs/{BIG_ID}")
    assert "bg-red-100" in body and "Failed jobs" in body


def test_every_page_reads_tables_under_a_prefix_with_capitals(database, no_queue_file):
    mixed = Database(database.backend, database.url, "Tv" + unique_prefix())
    tv = tavrin.Tavrin(mixed.url, table_name_prefix=mixed.prefix)
    try:
        tv.create_tables()
        rows = Rows(mixed)
        rows.failed(BIG_ID, minutes(1))
        rows.blocked(BIG_ID + 1, minutes(2))
        rows.claimed(BIG_ID + 2, minutes(3))
        rows.scheduled(BIG_ID + 3, minutes(4))
        rows.finished(BIG_ID + 4, minutes(5))
        for offset, path in enumerate(LISTS):
            assert listed_ids(page(tv, "/" + path, "class_name=Mailer&queue_name=mail")) == [BIG_ID + offset]
            assert f"ID: {BIG_ID + offset}" in page(tv, f"/jobs/{BIG_ID + offset}")
    finally:
        tv.close()
        mixed.drop_tables()


# ---- escaping


@pytest.mark.parametrize("path", LISTS)
def test_names_are_escaped_for_where_they_land(client, rows, path):
    at = "2024-05-01 10:00:00"
    make = {
        "failed-jobs": lambda: rows.failed(BIG_ID, at, error=MARKUP, class_name=MARKUP, queue_name=MARKUP),
        "blocked-jobs": lambda: rows.blocked(BIG_ID, at, class_name=MARKUP, queue_name=MARKUP),
        "in-progress-jobs": lambda: rows.claimed(BIG_ID, at, class_name=MARKUP, queue_name=MARKUP),
        "scheduled-jobs": lambda: rows.scheduled(BIG_ID, "2099-01-01 00:00:00", class_name=MARKUP, queue_name=MARKUP),
        "finished-jobs": lambda: rows.finished(BIG_ID, at, class_name=MARKUP, queue_name=MARKUP),
    }
    make[path]()
    encoded = "%3Cb%3EEvil%3C%2Fb%3E%20%22Job%22%20%27x%27%20%26%20%252F%2Fy"
    body = page(client, "/" + path, f"class_name={encoded}&queue_name={encoded}")
    assert "<b>" not in body and "&lt;b&gt;Evil&lt;&#x2F;b&gt;" in body.replace("&#47;", "&#x2F;")
    assert listed_ids(body) == [BIG_ID]
    if path in ("failed-jobs", "blocked-jobs"):
        # The bulk forms carry the filters percent-encoded, "%" and "/" included.
        assert f"all/unblock?class_name={encoded}&queue_name={encoded}" in html.unescape(body) or (
            f"all/retry?class_name={encoded}&queue_name={encoded}" in html.unescape(body)
        )
    details = page(client, f"/jobs/{BIG_ID}")
    assert "<b>" not in details and "&lt;b&gt;" in details
