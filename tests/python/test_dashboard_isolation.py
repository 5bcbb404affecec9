"""The dashboard cannot slow or stop the jobs: its handlers wait on the database on threads and connections of its
own, and every wait has a bound. A database server frozen behind a proxy leaves static files, 404s and a 503 from
/health answered, and a dashboard whose connections are all stuck leaves the jobs' enqueue and claim working. An
action answered as failed never happens once the server wakes, and one whose COMMIT got no answer says so."""

import http.client
import threading

import pytest

import tavrin
from conftest import free_port, wait_until_listening
from execution_checks import finished, rows, run
from freezing_proxy import FreezingProxy
from tavrin import ActiveJob
from test_dashboard_health import through

# How long a statement waits on the frozen server: long enough to hold the
# dashboard's handlers while the checks run, and longer than /health's bound.
STATEMENT_BOUND = 10
FROZEN_BACKENDS = pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)


class Plain(ActiveJob):
    def perform(self):
        pass


def request(port, method, target):
    """The status and body of one request; waits longer than any bound of the server."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=3 * STATEMENT_BOUND)
    try:
        connection.request(method, target)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class Dashboard:
    """A client through a freezing proxy, serving the dashboard on its own port."""

    def __init__(self, database, budget):
        self.proxy = FreezingProxy(database.host, database.port)
        self.client = tavrin.Tavrin(
            through(database.url, self.proxy.port),
            table_name_prefix=database.prefix,
            db_io_timeout=STATEMENT_BOUND,
            control_plane_db_connections=budget,
        )
        self.client.create_tables()
        self.client.register_job_class(Plain)
        self.port = free_port()
        self.client.start_control_plane(f"127.0.0.1:{self.port}")
        wait_until_listening(self.port)
        self.background = []

    def get(self, target, method="GET"):
        return request(self.port, method, target)

    def in_background(self, count, target):
        """Sends `count` requests at once; their answers land in the returned list."""
        answers = []

        def ask():
            try:
                answers.append(self.get(target))
            except OSError as error:
                answers.append(error)

        for _ in range(count):
            thread = threading.Thread(target=ask, daemon=True)
            thread.start()
            self.background.append(thread)
        return answers

    def wait_for_background(self):
        for thread in self.background:
            thread.join(3 * STATEMENT_BOUND)

    def close(self):
        self.client.close()
        self.proxy.close()
        self.wait_for_background()


@pytest.fixture
def dashboard(database, no_queue_file):
    opened = []

    def open_dashboard(budget):
        opened.append(Dashboard(database, budget))
        return opened[-1]

    yield open_dashboard
    for each in opened:
        each.close()


def busy(answer):
    return not isinstance(answer, OSError) and answer[0] == 503 and answer[1].startswith(b"No handler was free within")


def wait_for(condition, deadline=3 * STATEMENT_BOUND):
    done = threading.Event()
    for _ in range(int(deadline * 20)):
        if condition():
            return
        done.wait(0.05)
    raise AssertionError("the condition never held")


@FROZEN_BACKENDS
def test_a_frozen_database_leaves_static_files_404s_and_health_answered(dashboard):
    served = dashboard(budget=2)
    assert served.get("/health")[0] == 200
    served.proxy.freeze()
    # More than the runtime has threads: every handler thread ends up waiting on the frozen server.
    pages = served.in_background(20, "/failed-jobs")
    wait_for(lambda: any(busy(answer) for answer in list(pages)))
    assert served.get("/static/chart.min.js")[0] == 200
    assert served.get("/nowhere") == (404, b"")
    assert served.get("/health", method="POST")[0] == 405
    assert served.get("/jobs/abc")[0] == 400
    assert served.get("/failed-jobs?page=x")[0] == 400
    assert served.get("/failed-jobs/all/retry?since=never", method="POST")[0] == 400
    status, body = served.get("/health")
    assert status == 503, body


@FROZEN_BACKENDS
def test_health_answers_503_within_its_bound_when_the_database_does_not_answer(dashboard):
    served = dashboard(budget=2)
    assert served.get("/health")[0] == 200
    served.proxy.freeze()
    assert served.get("/health") == (503, b"No answer within 5s")


@FROZEN_BACKENDS
def test_a_used_up_budget_answers_503_while_the_jobs_enqueue_and_claim(dashboard, database):
    served = dashboard(budget=1)
    run(served.client, Plain)  # the client's own connections are open before the mark
    mark = served.proxy.accepted()
    assert served.get("/queues")[0] == 200  # opens the pages' one connection
    served.proxy.freeze_since(mark)
    served.in_background(1, "/failed-jobs")
    wait_for(lambda: served.proxy.held() == 1)  # the page waits on the frozen server

    assert served.get("/queues/all/pause", method="POST")[0] == 503
    job_id, _ = run(served.client, Plain)
    assert finished(database, job_id)
    assert served.get("/static/chart.min.js")[0] == 200

    # Once the frozen connection has given up, the pause that was answered 503 never runs late.
    served.wait_for_background()
    assert served.get("/health")[0] == 200
    assert rows(database, "SELECT COUNT(*) FROM {p}_pauses") == [["0"]]


def sessions_on(database, ports):
    """How many sessions the server still has on these client ports."""
    listed = ", ".join(str(port) for port in ports)
    if database.backend == "postgres":
        sql = f"SELECT COUNT(*) FROM pg_stat_activity WHERE client_port IN ({listed})"
    else:
        sql = f"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE SUBSTRING_INDEX(HOST, ':', -1) IN ({listed})"
    return int(database.query(sql)[0][0])


def paused(database):
    return sorted(row[0] for row in rows(database, "SELECT queue_name FROM {p}_pauses"))


def warmed_up(dashboard):
    """A dashboard whose pages' one connection was opened after the returned mark, by a pause and a resume, so
    that their statements are prepared on it."""
    served = dashboard(budget=1)
    mark = served.proxy.accepted()
    assert served.get("/queues/warm/pause", method="POST")[0] == 303
    assert served.get("/queues/warm/resume", method="POST")[0] == 303
    return served, mark


@FROZEN_BACKENDS
def test_a_pause_answered_failed_is_not_applied_when_the_server_wakes(dashboard, database):
    served, mark = warmed_up(dashboard)
    served.proxy.freeze_since(mark)
    assert served.get("/queues/mail/pause", method="POST") == (500, b"")

    # The server gets what was held back, then the end of the dropped connection.
    served.proxy.thaw()
    wait_for(lambda: served.proxy.ended_ports(mark))
    ports = served.proxy.ended_ports(mark)
    wait_for(lambda: sessions_on(database, ports) == 0)
    assert paused(database) == []


@FROZEN_BACKENDS
def test_a_change_whose_commit_got_no_answer_says_it_may_have_been_applied(dashboard, database):
    served, mark = warmed_up(dashboard)
    served.proxy.freeze_after(mark, "COMMIT")
    assert served.get("/queues/mail/pause", method="POST") == (
        500,
        b"The database did not confirm the change: it may have been applied.",
    )
    wait_for(lambda: paused(database) == ["mail"])
