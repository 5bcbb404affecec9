"""The overview page through the request bridge, over jobs finished at known times before now: the window's
figures against the window before, the chart's buckets and a switch of window; and the live counters as one
fragment and as a stream on the dashboard's own server."""

import datetime
import http.client
import json
import re
import time

import pytest

import tavrin
from conftest import free_port, wait_until_listening
from test_dashboard import ask


def stamp(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S.000000")


def add_finished(database, count, finished_ago, took, queue="mail", class_name="Mailer"):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
    finished = now - finished_ago
    created = finished - took
    rows = ", ".join(
        f"('{queue}', '{class_name}', 0, '{stamp(created)}', '{stamp(finished)}', '{stamp(finished)}')"
        for _ in range(count)
    )
    database.query(
        f"INSERT INTO {database.table('jobs')} (queue_name, class_name, priority, created_at, updated_at, finished_at) "
        f"VALUES {rows}"
    )


def overview(client, query=""):
    status, headers, body = ask(client, "GET", "/", query)
    assert status == 200, body
    assert headers == [(b"content-type", b"text/html; charset=utf-8")]
    return body.decode()


def figure(html, heading):
    match = re.search(re.escape(heading) + r"</h3>\s*<p[^>]*>([^<]*)</p>\s*<p[^>]*>(.*?)</p>", html, re.S)
    assert match, heading
    change = " ".join(re.sub(r"<[^>]+>", " ", match.group(2)).split())
    return match.group(1).strip(), change


def chart(html, attribute):
    match = re.search(attribute + r"='([^']*)'", html)
    assert match, attribute
    return json.loads(match.group(1).replace("&quot;", '"'))


HOUR = datetime.timedelta(hours=1)
SECOND = datetime.timedelta(seconds=1)


def test_window_figures_against_the_window_before(client, database):
    add_finished(database, 3, 90 * 60 * SECOND, 90 * SECOND)
    add_finished(database, 2, 25 * HOUR, 60 * SECOND, class_name="Report")
    html = overview(client)
    assert figure(html, "Total Jobs Processed") == ("3", "↑ 50% from previous period")
    assert figure(html, "Average Job Duration") == ("1.5m", "↑ 50% from previous period")
    assert figure(html, "Failed Jobs Rate") == ("0%", "No change from previous period")
    counts = chart(html, "data-jobs-processed-data")
    assert counts == [0] * 22 + [3, 0]
    assert len(chart(html, "data-time-labels")) == 24
    assert chart(html, "data-job-types-labels") == ["Mailer"]
    assert chart(html, "data-job-types-data") == [3]
    assert re.search(r">mail</a></td>\s*<td[^>]*>3</td>\s*<td[^>]*>1.5m</td>\s*<td[^>]*>0%</td>", html)


@pytest.mark.parametrize(
    "query, total, buckets, charted",
    [
        ("hours=1", "0", 1, 0),
        ("hours=48", "5", 8, 5),
        ("hours=abc", "3", 24, 3),
        ("hours=%2B720", "5", 30, 5),
        ("hours=1&hours=48&other=x&other=y", "5", 8, 5),
    ],
)
def test_the_window_follows_hours(client, database, query, total, buckets, charted):
    add_finished(database, 3, 90 * 60 * SECOND, 90 * SECOND)
    add_finished(database, 2, 25 * HOUR, 60 * SECOND)
    html = overview(client, query)
    assert figure(html, "Total Jobs Processed")[0] == total
    counts = chart(html, "data-jobs-processed-data")
    assert (len(counts), sum(counts)) == (buckets, charted)


def test_a_query_that_cannot_be_read_is_refused(client):
    status, _, body = ask(client, "GET", "/", "hours=%ZZ")
    assert status == 400
    assert body.startswith(b"Failed to deserialize query string: ")


def test_what_the_overview_does_not_read_may_hold_anything(client):
    # "hours" is read by its last value.
    for query in ["x=%FF", "x=%zz", "x=%", "%FF=1", "hours=%FF&hours=48"]:
        overview(client, query)


def test_live_counters_as_one_fragment(client):
    status, headers, body = ask(client, "GET", "/stats")
    assert status == 200
    assert headers == [(b"content-type", b"text/vnd.turbo-stream.html")]
    assert b'<turbo-stream action="update" target="failed-jobs-count">' in body


def read_event(response):
    lines = []
    while (line := response.readline().decode()) != "\n":
        assert line, "the stream ended"
        lines.append(line.rstrip("\n"))
    return lines


@pytest.mark.parametrize(
    "interval, count, at_least",
    [
        # The first at once: a read that waited for the first tick would time out long before it.
        (3600, 1, 0),
        # Two more, a second apart: the interval is raised to 1 s.
        (0.5, 3, 1.5),
    ],
)
def test_the_stream_sends_at_once_then_once_per_interval(database, no_queue_file, interval, count, at_least):
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, control_plane_sse_interval=interval)
    try:
        tv.create_tables()
        fragment = ask(tv, "GET", "/stats")[2].decode()
        port = free_port()
        tv.start_control_plane(f"127.0.0.1:{port}")
        wait_until_listening(port)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/events")
        response = connection.getresponse()
        assert response.status == 200
        assert response.getheader("content-type") == "text/event-stream"
        started = time.monotonic()
        events = [read_event(response) for _ in range(count)]
        elapsed = time.monotonic() - started
        for event in events:
            assert event[0] == "event: message"
            assert "\n".join(line.removeprefix("data: ") for line in event[1:]) == fragment
        assert elapsed >= at_least
        connection.close()
    finally:
        tv.close()


class Later(tavrin.ActiveJob):
    pass


def next_message(response):
    """The data of the stream's next event, past any keep-alive."""
    while (event := read_event(response)) == [":"]:
        pass
    assert event[0] == "event: message"
    return "\n".join(line.removeprefix("data: ") for line in event[1:])


def scheduled_badge(fragment):
    return int(re.search(r'target="scheduled-jobs-count"><template><span[^>]*>(\d+)<', fragment)[1])


# With an hour between the shared computations, a stream opened after a change must still start with it: the
# page it serves already shows the change.
def test_a_new_stream_starts_with_figures_read_after_it_opened(database, no_queue_file):
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, control_plane_sse_interval=3600)
    try:
        tv.create_tables()
        port = free_port()
        tv.start_control_plane(f"127.0.0.1:{port}")
        wait_until_listening(port)
        streams = []
        for expected in (0, 1, 2):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            connection.request("GET", "/events")
            streams.append(connection)
            assert scheduled_badge(next_message(connection.getresponse())) == expected
            tv.perform_later(Later, _scheduled_at=time.time() + 3600)
        for connection in streams:
            connection.close()
    finally:
        tv.close()
