"""The recurring task pages and the run-now action of the dashboard over
HTTP, on every backend."""

import datetime
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import child_environment, free_port, wait_until_listening
from dashboard_http import request
from enqueue_checks import job_count, stored_job
from recurring_rows import add_task, task_id
from tavrin import AbortEnqueue, ActiveJob


class Nightly(ActiveJob):
    pass


class Vetoed(ActiveJob):
    def before_enqueue(self):
        raise AbortEnqueue("not now")


class Broken(ActiveJob):
    def before_enqueue(self):
        raise ValueError("hook failed")


@pytest.fixture
def dashboard(client):
    for cls in (Nightly, Vetoed, Broken):
        client.register_job_class(cls)
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    return port


def times(port):
    """{target id: the datetime of its element, or its placeholder text}."""
    status, _, body = request(port, "GET", "/recurring-jobs/schedule")
    assert status == 200
    found = {}
    for target, content in re.findall(r'target="([^"]+)"><template>(.*?)</template>', body.decode()):
        stamp = re.search(r'data-timeago-datetime-value="([^"]+)"', content)
        found[target] = stamp.group(1) if stamp else re.sub(r"<[^>]+>", "", content)
    return found


def test_run_now_enqueues_the_task_and_the_fragment_shows_the_run(client, database, dashboard):
    add_task(database, "nightly", queue_name="night", priority=4, schedule="0 0 1 1 *")
    add_task(database, "broken-schedule", schedule="whenever")
    nightly = task_id(database, "nightly")
    broken = task_id(database, "broken-schedule")
    before = times(dashboard)
    assert before[f"recurring-{nightly}-last-run"] == "Never"
    assert before[f"recurring-{broken}-next-run"] == "-"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:00", before[f"recurring-{nightly}-next-run"])

    status, headers, body = request(dashboard, "POST", f"/recurring-jobs/{nightly}/run")
    assert (status, headers.get("location"), body) == (303, "/recurring-jobs", b"")
    rows = database.query(f"SELECT id FROM {database.prefix}_jobs")
    assert len(rows) == 1
    assert stored_job(database, rows[0][0])["queue_name"] == "night"
    last_run = times(dashboard)[f"recurring-{nightly}-last-run-m"]
    ran_at = datetime.datetime.strptime(last_run, "%Y-%m-%d %H:%M:%S")
    assert abs(ran_at - datetime.datetime.utcnow()) < datetime.timedelta(minutes=1)


def test_run_now_answers_missing_tasks_hooks_that_skip_and_failing_enqueues(client, database, dashboard):
    add_task(database, "vetoed", class_name="Vetoed")
    add_task(database, "broken", class_name="Broken")
    cases = [
        (task_id(database, "vetoed"), 303),
        (task_id(database, "broken"), 500),
        (task_id(database, "broken") + 1000, 404),
    ]
    for ident, expected in cases:
        status, _, body = request(dashboard, "POST", f"/recurring-jobs/{ident}/run")
        assert (status, body) == (expected, b""), ident
    assert request(dashboard, "POST", "/recurring-jobs/nine/run")[0] == 400
    assert job_count(database) == 0


SERVER_IN_ZONE = textwrap.dedent(
    """
    import sys, time, tavrin
    url, prefix, port = sys.argv[1], sys.argv[2], sys.argv[3]
    tv = tavrin.Tavrin(url, table_name_prefix=prefix)
    tv.start_control_plane(f"127.0.0.1:{port}")
    print("serving", flush=True)
    sys.stdin.read()
    tv.close()
    """
)


def test_next_run_follows_the_host_zone_as_the_scheduler_does_and_is_shown_in_utc(client, database):
    add_task(database, "morning", schedule="0 9 * * *")
    add_task(database, "phrase", schedule="every day at 9am")
    port = free_port()
    child = subprocess.Popen(
        [sys.executable, "-c", SERVER_IN_ZONE, database.url, database.prefix, str(port)],
        env=child_environment(TZ="XXX-5"),  # UTC+5 all year
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        for line in child.stdout:  # the client logs to stdout too
            if line.strip() == "serving":
                break
        wait_until_listening(port)
        now = datetime.datetime.utcnow()
        shown = times(port)
    finally:
        child.communicate("", timeout=30)
    # 09:00 at UTC+5 is 04:00 UTC.
    expected = now.replace(hour=4, minute=0, second=0, microsecond=0)
    if expected <= now:
        expected += datetime.timedelta(days=1)
    for key in ("morning", "phrase"):
        assert shown[f"recurring-{task_id(database, key)}-next-run"] == expected.strftime("%Y-%m-%d %H:%M:%S")
