"""The queue, process and recurring task pages in a real browser, on every backend: the queue
toggle goes through and the page shows the new state, and the rows show what the tables hold."""

import re
import urllib.parse

from playwright.sync_api import expect

from .conftest import MARKUP, open_page

MARKUP_QUEUE = "q" + MARKUP


def problems(record):
    """The page's problems, leaving out requests that the toggle's reload of the page cut short."""
    return [p for p in record.problems() if not p.endswith("net::ERR_ABORTED")]


def queue_row(page, name):
    return page.locator("tr", has=page.locator(f'a[href$="/queues/{urllib.parse.quote(name, safe="")}"]'))


def status_cell(page, name):
    return queue_row(page, name).locator('[id^="queue-status-"]')


def toggle(page, name, label):
    with page.expect_navigation():
        queue_row(page, name).get_by_role("button", name=label).click()


def test_the_queue_toggle_pauses_and_resumes_and_the_page_shows_it(browser, dashboard):
    with open_page(browser) as record:
        page = record.page
        for name in ("default", MARKUP_QUEUE):
            page.goto(dashboard.address("/queues"), wait_until="load")
            expect(status_cell(page, name)).to_have_text("Active")
            toggle(page, name, "Pause")
            expect(status_cell(page, name)).to_have_text("Paused")
            assert name in dashboard.client.paused_queues()
            toggle(page, name, "Resume")
            expect(status_cell(page, name)).to_have_text("Active")
            assert name not in dashboard.client.paused_queues()
        expect(status_cell(page, "reports")).to_have_text("Paused")
        assert page.evaluate("window.__tvMarkupRan") is None
        assert problems(record) == []


def test_a_queue_named_with_markup_opens_its_details_and_pauses_there(browser, dashboard):
    with open_page(browser) as record:
        page = record.page
        page.goto(dashboard.address("/queues"), wait_until="load")
        queue_row(page, MARKUP_QUEUE).get_by_role("link").click()
        page.wait_for_url(re.compile(r"/queues/q%3Cimg"))
        expect(page.get_by_role("heading", name="Queue: " + MARKUP_QUEUE)).to_be_visible()
        with page.expect_navigation():
            page.get_by_role("button", name="Pause Queue").click()
        expect(page.get_by_role("button", name="Resume Queue")).to_be_visible()
        with page.expect_navigation():
            page.get_by_role("button", name="Resume Queue").click()
        expect(page.get_by_role("button", name="Pause Queue")).to_be_visible()
        assert MARKUP_QUEUE not in dashboard.client.paused_queues()
        assert page.evaluate("window.__tvMarkupRan") is None
        assert problems(record) == []


def test_the_processes_page_lists_every_process(browser, dashboard):
    with open_page(browser) as record:
        page = record.page
        page.goto(dashboard.address("/workers"), wait_until="load")
        table = page.locator("table")
        for name in ("supervisor-a", "worker-a"):
            expect(table.get_by_role("cell", name=name, exact=True)).to_be_visible()
        assert table.get_by_text("Active").count() >= 2
        assert problems(record) == []


def test_recurring_tasks_show_their_next_run_and_run_now_records_a_run(browser, dashboard):
    with open_page(browser) as record:
        page = record.page
        page.goto(dashboard.address("/recurring-jobs"), wait_until="load")
        row = page.locator("tr", has=page.get_by_text("nightly-digest", exact=True))
        next_run = row.locator('[id$="-next-run"]')
        page.wait_for_function("el => el.textContent.trim() !== '-'", arg=next_run.element_handle())
        expect(row.get_by_text("Runs at three: " + MARKUP)).to_be_visible()
        with page.expect_navigation():
            row.get_by_role("button", name="Run Now").click()
        row = page.locator("tr", has=page.get_by_text("nightly-digest", exact=True))
        last_run = row.locator('[id$="-last-run"]')
        page.wait_for_function(
            "el => !['-', 'Never'].includes(el.textContent.trim())", arg=last_run.element_handle()
        )
        assert page.evaluate("window.__tvMarkupRan") is None
        assert problems(record) == []
