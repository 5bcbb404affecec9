"""The dashboard in a real browser.

`dashboard` is a dashboard server on a loopback port over a database holding jobs in every state,
one per backend for the whole session (the tests read it and may add jobs, never remove any).
`browser` is one headless Debian chromium driven by Playwright for the whole session; Playwright
never downloads a browser here. `open_page` gives a page that records console errors, script
errors and failed requests; `screenshot` saves a picture under build/screenshots/ (not compared).
"""

import contextlib
import datetime
import os
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

import pytest
from playwright.sync_api import expect, sync_playwright

import tavrin
from conftest import BACKENDS, MYSQL_URL, POSTGRES_URL, Database, free_port, unique_prefix, wait_until_listening

CHROMIUM = "/usr/bin/chromium"
SCREENSHOTS = Path(__file__).resolve().parents[3] / "build" / "screenshots"
# The live statistics interval of the test servers, in seconds.
LIVE_INTERVAL = 1
# How long a check waits for what it expects, in milliseconds: on busy CI cores a page can take seconds
# to load, connect its controllers or hear from the server.
DEADLINE_MS = 30_000
expect.set_options(timeout=DEADLINE_MS)

# Markup, both quotes and an encoded slash in the names a job and an enqueuer choose: a page must
# show them as text, and a script that ran sets the flag.
MARKUP = "<img src=x onerror=\"window.__tvMarkupRan=1\">'%2F"
MARKUP_CLASS = "Job" + MARKUP
MARKUP_QUEUE = "q" + MARKUP


class Mailer(tavrin.ActiveJob):
    queue = "default"


class Report(tavrin.ActiveJob):
    queue = "reports"


class Throttled(tavrin.ActiveJob):
    queue = "default"
    concurrency_limit = 1

    def concurrency_key(self, user):
        return f"user-{user}"


MarkupJob = type(MARKUP_CLASS, (tavrin.ActiveJob,), {"queue": MARKUP_QUEUE})

# Names without a place to break a line, longer than a narrow screen is wide: a page must not widen with them.
LONG_QUEUE = "nightly_reconciliation_of_customer_invoices_for_every_region"
LONG_CLASS = "NightlyReconciliationOfCustomerInvoicesForEveryRegionJob"
LONG_HOST = "build_worker_in_the_eu_central_region_number_0001.internal"
LongJob = type(LONG_CLASS, (tavrin.ActiveJob,), {"queue": LONG_QUEUE})


@dataclass
class Dashboard:
    backend: str
    url: str  # no trailing slash
    client: tavrin.Tavrin
    database: Database
    markup_job_id: int  # a failed job of the markup class, with a markup error

    def address(self, path):
        return self.url + path


def stored_time(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def literal(text):
    return "'" + text.replace("'", "''") + "'"


def column(database, name):
    quote = "`" if database.backend == "mysql" else '"'
    return f"{quote}{name}{quote}"


def move_out_of_ready(database, job_id):
    database.query(f"DELETE FROM {database.table('ready_executions')} WHERE job_id = {job_id}")


def fill(tv, database):
    """Jobs in every state, a paused queue, recurring tasks and processes; returns the markup job id."""
    tv.register_job_class(Throttled)
    ready = [tv.perform_later(Mailer, n) for n in range(6)] + [tv.perform_later(Report) for _ in range(3)]
    markup = [tv.perform_later(MarkupJob, n) for n in range(4)]
    long = [tv.perform_later(LongJob, n) for n in range(2)]
    later = time.time() + 3600
    tv.perform_later(Mailer, "later", _scheduled_at=later)
    tv.perform_later(MarkupJob, "later", _scheduled_at=later)
    for user in (1, 1, 1, 2):
        tv.perform_later(Throttled, user)  # the second and third of user 1 wait blocked

    # Stored times come after every enqueue, so no job ends before it was made.
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    at = literal(stored_time(now + datetime.timedelta(seconds=1)))
    done = literal(stored_time(now + datetime.timedelta(seconds=3)))
    error = literal("RuntimeError: " + MARKUP)
    for job in (ready[0], markup[0], long[0]):
        move_out_of_ready(database, job.id)
        database.query(
            f"INSERT INTO {database.table('failed_executions')} (job_id, error, created_at) VALUES ({job.id}, {error}, {at})"
        )

    processes = database.table("processes")
    database.query(
        f"INSERT INTO {processes} (kind, last_heartbeat_at, pid, hostname, metadata, created_at, name) VALUES "
        f"('Supervisor', {at}, 4000, 'host-a', '{{}}', {at}, 'supervisor-a'), "
        f"('Worker', {at}, 4002, {literal(LONG_HOST)}, '{{}}', {at}, {literal('worker-' + LONG_HOST)}), "
        f"('Worker', {at}, 4001, 'host-a', '{{\"queues\": \"*\", \"threads\": 3}}', {at}, 'worker-a')"
    )
    worker_id = database.query(f"SELECT MAX(id) FROM {processes}")[0][0]
    for job in (ready[1], ready[6], markup[1]):
        move_out_of_ready(database, job.id)
        database.query(
            f"INSERT INTO {database.table('claimed_executions')} (job_id, process_id, created_at) "
            f"VALUES ({job.id}, {worker_id}, {at})"
        )

    for job in (ready[2], markup[2]):
        move_out_of_ready(database, job.id)
        database.query(f"UPDATE {database.table('jobs')} SET finished_at = {done} WHERE id = {job.id}")

    tv.pause_queue("reports")
    tasks = database.table("recurring_tasks")
    key, static = column(database, "key"), column(database, "static")
    for task_key, class_name, queue in (("nightly-digest", "Mailer", "default"), ("task" + MARKUP, MARKUP_CLASS, MARKUP_QUEUE)):
        database.query(
            f"INSERT INTO {tasks} ({key}, schedule, class_name, arguments, queue_name, {static}, description, "
            f"created_at, updated_at) VALUES ({literal(task_key)}, '0 3 * * *', {literal(class_name)}, '[]', "
            f"{literal(queue)}, TRUE, {literal('Runs at three: ' + MARKUP)}, {at}, {at})"
        )
    return markup[0].id


@pytest.fixture(scope="session", params=BACKENDS)
def dashboard(request, tmp_path_factory):
    backend = request.param
    workdir = tmp_path_factory.mktemp(f"dashboard-{backend}")
    url = {"postgres": POSTGRES_URL, "mysql": MYSQL_URL}.get(backend, f"sqlite:///{workdir / 'dashboard.db'}")
    database = Database(backend, url, unique_prefix())
    # The client reads no queue file: it is built in an empty directory without the variables that name one.
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(workdir)
        patch.delenv("TAVRIN_CONFIG", raising=False)
        patch.delenv("TAVRIN_ENV", raising=False)
        tv = tavrin.Tavrin(url, table_name_prefix=database.prefix, control_plane_sse_interval=LIVE_INTERVAL)
    try:
        tv.create_tables()
        markup_job_id = fill(tv, database)
        port = free_port()
        tv.start_control_plane(f"127.0.0.1:{port}")
        wait_until_listening(port)
        yield Dashboard(backend, f"http://127.0.0.1:{port}", tv, database, markup_job_id)
    finally:
        tv.close()
        database.drop_tables()


def launch_chromium(playwright, *args):
    """A headless Debian chromium with these command-line arguments besides --no-sandbox."""
    # Under the sanitizer run only this process is instrumented, not the browser.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return playwright.chromium.launch(
        executable_path=CHROMIUM, headless=True, args=["--no-sandbox", *args], env=environment
    )


@pytest.fixture(scope="session")
def playwright():
    """One Playwright per process: a second one cannot start while it runs."""
    with sync_playwright() as started:
        yield started


@pytest.fixture(scope="session")
def browser(playwright):
    chromium = launch_chromium(playwright)
    yield chromium
    chromium.close()


@dataclass
class PageRecord:
    """A page and what went wrong on it: console errors, uncaught script errors, failed requests."""

    page: object
    console_errors: list = field(default_factory=list)
    failed_requests: list = field(default_factory=list)

    def problems(self):
        return self.console_errors + self.failed_requests


# A page that is closed or left cuts its live counters short (the event stream,
# or a poll of /stats still under way): that abort is no failure.
def aborted_stream(request):
    path = urllib.parse.urlsplit(request.url).path
    return path.endswith(("/events", "/stats")) and "ERR_ABORTED" in (request.failure or "")


CONTROLLERS_CONNECTED = """() => window.Stimulus !== undefined
    && [...document.querySelectorAll("[data-controller]")].every((element) =>
        element.dataset.controller.split(/\\s+/).filter(Boolean).every((name) =>
            window.Stimulus.getControllerForElementAndIdentifier(element, name) !== null))"""


def wait_for_controllers(page):
    """Waits until Stimulus has connected every controller on the page: the load event can come first on a
    busy machine, and a select changed before then would change nothing."""
    page.wait_for_function(CONTROLLERS_CONNECTED)


# Turbo announces each stream element before it applies it and removes the element once applied.
COUNT_STREAM_RENDERS = """window.__tvStreamRenders = 0;
document.addEventListener("turbo:before-stream-render", () => window.__tvStreamRenders++);"""
STREAM_APPLIED = "() => window.__tvStreamRenders > 0 && document.querySelector('turbo-stream') === null"


def wait_for_live_counters(page):
    """Waits until the page has applied its first update of the live counters (a snapshot of /stats or an
    event of the stream)."""
    page.wait_for_function(STREAM_APPLIED)


def pause_clock(page):
    """Stops the page's clock: from here on its time moves only by `page.clock.run_for`."""
    start = datetime.datetime.now(datetime.timezone.utc)
    page.clock.install(time=start)
    # An installed clock runs on real time until paused, and a pause cannot go back: the hour ahead holds
    # however slow the machine.
    page.clock.pause_at(start + datetime.timedelta(hours=1))


@contextlib.contextmanager
def open_page(browser, viewport=(1280, 900)):
    context = browser.new_context(viewport={"width": viewport[0], "height": viewport[1]})
    context.set_default_timeout(DEADLINE_MS)
    page = context.new_page()
    page.add_init_script(COUNT_STREAM_RENDERS)
    record = PageRecord(page)
    page.on("console", lambda message: message.type == "error" and record.console_errors.append(
        f"console: {message.text} ({message.location.get('url', '')})"))
    page.on("pageerror", lambda error: record.console_errors.append(f"script: {error}"))
    page.on("requestfailed", lambda req: aborted_stream(req) or record.failed_requests.append(
        f"{req.method} {req.url}: {req.failure}"))
    page.on("response", lambda response: response.status >= 400 and record.failed_requests.append(
        f"{response.request.method} {response.url}: {response.status}"))
    try:
        yield record
    finally:
        context.close()


def screenshot(page, name):
    """Saves the whole page as build/screenshots/NAME.png and returns the path."""
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    path = SCREENSHOTS / f"{name}.png"
    page.screenshot(path=str(path), full_page=True)
    return path

