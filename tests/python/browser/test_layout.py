"""Every dashboard page in a real browser, on every backend: it loads cleanly, shows the names jobs
and enqueuers chose as text, keeps its live counters current over the event stream or by polling,
and marks its navigation entry."""

import urllib.parse

import pytest

import tavrin

from conftest import asgi_server

from playwright.sync_api import expect

from .conftest import (
    LONG_QUEUE,
    MARKUP,
    Mailer,
    open_page,
    screenshot,
    wait_for_controllers,
    wait_for_live_counters,
)

PREFIX = "/admin/jobs"

# Every HTML page of the dashboard: (name, path); {queue} and {job} are filled from the dashboard.
PAGES = [
    ("overview", "/"),
    ("queues", "/queues"),
    ("queue-details", "/queues/{queue}"),
    ("failed-jobs", "/failed-jobs"),
    ("in-progress-jobs", "/in-progress-jobs"),
    ("blocked-jobs", "/blocked-jobs"),
    ("scheduled-jobs", "/scheduled-jobs"),
    ("recurring-jobs", "/recurring-jobs"),
    ("finished-jobs", "/finished-jobs"),
    ("job-details", "/jobs/{job}"),
    ("workers", "/workers"),
]
# Pages that list a job class, queue or task whose name is markup.
SHOWS_MARKUP = {
    "queues", "queue-details", "failed-jobs", "in-progress-jobs", "scheduled-jobs", "recurring-jobs", "finished-jobs",
    "job-details",
}
# The navigation entry each page marks active; none on a detail page.
ACTIVE_ENTRY = {
    "overview": "Overview",
    "queues": "Queues",
    "queue-details": "Queues",
    "failed-jobs": "Failed jobs",
    "scheduled-jobs": "Scheduled jobs",
    "job-details": None,
    "workers": "Workers",
}
# The markup queue name as one path segment.
MARKUP_QUEUE_SEGMENT = urllib.parse.quote("q" + MARKUP, safe="")


def page_path(dashboard, path):
    return path.format(queue=MARKUP_QUEUE_SEGMENT, job=dashboard.markup_job_id)


def load(record, dashboard, path, address=None):
    address = address or dashboard.address
    response = record.page.goto(address(page_path(dashboard, path)), wait_until="load")
    assert response.status == 200, f"{path}: {response.status}"
    wait_for_controllers(record.page)
    wait_for_live_counters(record.page)
    return response


@pytest.mark.parametrize("name, path", PAGES, ids=[name for name, _ in PAGES])
def test_page_loads_cleanly_and_shows_names_as_text(dashboard, browser, name, path):
    with open_page(browser) as record:
        load(record, dashboard, path)
        page = record.page
        assert page.title().endswith("Control Plane")
        # One navigation frame; at most one content frame (a page brings its own, or none).
        assert page.locator("#nav-frame").count() == 1 and page.locator("turbo-frame#content").count() <= 1
        if name in SHOWS_MARKUP:
            assert MARKUP in page.locator("#content").inner_text()
        assert page.evaluate("window.__tvMarkupRan") is None
        assert page.locator('img[src="x"]').count() == 0
        # The stylesheet applies: the navigation bar is a flex row on a wide screen.
        assert page.locator("nav.tv-nav-scroll").evaluate("e => getComputedStyle(e).display") == "flex"
        assert page.evaluate("document.documentElement.scrollWidth") <= 1280
        screenshot(page, f"{dashboard.backend}-{name}")
        assert record.problems() == []


NARROW = (375, 812)
# A queue whose name has no place to break a line, on its own page.
NARROW_PAGES = PAGES + [("long-queue-details", "/queues/" + LONG_QUEUE)]


# Wide tables scroll inside their own box; long names wrap.
@pytest.mark.parametrize("name, path", NARROW_PAGES, ids=[name for name, _ in NARROW_PAGES])
def test_no_page_scrolls_sideways_on_a_narrow_screen(dashboard, browser, name, path):
    with open_page(browser, viewport=NARROW) as record:
        load(record, dashboard, path)
        page = record.page
        screenshot(page, f"{dashboard.backend}-{name}-narrow")
        width = page.evaluate("document.documentElement.scrollWidth")
        assert width <= NARROW[0], f"{name} is {width} px wide"
        assert record.problems() == []


def test_the_controllers_come_from_a_cached_static_file(dashboard, browser):
    with open_page(browser) as record:
        page = record.page
        loaded = []
        page.on("response", lambda response: "/static/controllers.js" in response.url and loaded.append(response))
        load(record, dashboard, "/")
        assert [urllib.parse.urlsplit(response.url).query for response in loaded] == [f"v={tavrin.__version__}"]
        assert loaded[0].headers["cache-control"] == "public, max-age=31536000, immutable"
        assert loaded[0].headers["content-type"] == "application/javascript"
        registered = page.evaluate("window.Stimulus.router.modules.map((module) => module.identifier).sort()")
        assert registered == sorted(
            ["reload", "charts", "localtime", "timeago", "recurring-times", "filter", "nav", "stats-stream"]
        )
        # What stays inline is small: the scroll hints and the footer clock.
        inline = page.evaluate("[...document.scripts].filter((s) => !s.src).map((s) => s.text.length)")
        assert sum(inline) < 2000, inline
        assert record.problems() == []


def test_the_layout_gives_every_page_an_icon(dashboard, browser):
    with open_page(browser) as record:
        load(record, dashboard, "/")
        # One the browser can draw: it then asks the server for no other.
        size = record.page.evaluate("""async () => {
            const image = new Image();
            image.src = document.querySelector('link[rel="icon"]').href;
            await image.decode();
            return [image.naturalWidth, image.naturalHeight];
        }""")
        assert min(size) > 0
        assert record.problems() == []


@pytest.mark.parametrize("name", list(ACTIVE_ENTRY))
def test_navigation_marks_the_page_entry(dashboard, browser, name):
    path = dict(PAGES)[name]
    with open_page(browser) as record:
        load(record, dashboard, path)
        page = record.page
        active = page.locator('[data-nav-target="navItem"].border-black')
        select = page.locator('[data-nav-target="navSelect"]')
        if ACTIVE_ENTRY[name] is None:
            assert active.count() == 0
            assert select.evaluate("s => s.selectedOptions[0].textContent") == "— Detail page —"
        else:
            assert active.count() == 1
            assert active.inner_text().startswith(ACTIVE_ENTRY[name])
            assert select.input_value() == active.get_attribute("href")
        assert record.problems() == []


# A page with the content frame is loaded into it; one without it as a whole page.
@pytest.mark.parametrize("entry, path, title", [("Failed jobs", "/failed-jobs", "Failed"), ("Workers", "/workers", "Workers")])
def test_a_navigation_link_loads_its_page(dashboard, browser, entry, path, title):
    with open_page(browser) as record:
        load(record, dashboard, "/")
        page = record.page
        page.locator('[data-nav-target="navItem"]', has_text=entry).click()
        page.wait_for_url(dashboard.address(path))
        page.wait_for_function("title => document.title.startsWith(title)", arg=title)
        active = page.locator('[data-nav-target="navItem"].border-black')
        assert active.inner_text().startswith(entry)
        assert "Content missing" not in page.locator("body").inner_text()
        assert record.problems() == []


# The event stream, or the server refusing it so that the page polls /stats.
@pytest.mark.parametrize("events", ["stream", "refused"])
def test_live_counters_follow_an_enqueue(dashboard, browser, events):
    with open_page(browser) as record:
        page = record.page
        if events == "refused":
            page.route("**/events", lambda route: route.fulfill(status=503, body=""))
        load(record, dashboard, "/")
        badge = page.locator("#scheduled-jobs-count")
        option = page.locator("#nav-option-scheduled-jobs")
        before = badge.inner_text().strip()
        dashboard.client.perform_later(Mailer, "live", _scheduled_at=2**31)
        # An event of the stream, or the next poll 5 s on.
        expect(badge).not_to_have_text(before)
        after = badge.inner_text().strip()
        assert int(after) > int(before)
        assert option.inner_text().strip() == f"Scheduled jobs · {after}"
        problems = record.problems()
        if events == "refused":
            problems = [p for p in problems if "/events" not in p]
        assert problems == []


@pytest.fixture
def mounted(dashboard):
    """The dashboard's client behind the example ASGI adapter under PREFIX; yields the address of a path."""
    with asgi_server(dashboard.client, PREFIX) as port:
        yield lambda path: f"http://127.0.0.1:{port}{PREFIX}{path}"


def test_under_a_prefix_every_link_and_request_stays_below_it(dashboard, browser, mounted):
    with open_page(browser) as record:
        page = record.page
        requested = []
        page.on("request", lambda request: requested.append(urllib.parse.urlsplit(request.url).path))
        load(record, dashboard, "/", address=mounted)
        # The adapter has no event stream: the page falls back to polling /stats at once.
        page.wait_for_function("performance.getEntriesByType('resource').some(e => e.name.includes('/stats'))")
        hrefs = page.eval_on_selector_all("[href], [src]", "els => els.map(e => e.getAttribute('href') ?? e.getAttribute('src'))")
        local = [h for h in hrefs if not h.startswith(("data:", "https:"))]
        assert local and all(h.startswith(PREFIX + "/") for h in local), local
        assert page.locator('meta[name="base-path"]').get_attribute("content") == PREFIX
        assert requested and all(path.startswith(PREFIX + "/") for path in requested), requested
        assert {PREFIX + "/events", PREFIX + "/stats"} <= set(requested)
        assert [p for p in record.problems() if "/events" not in p] == []
