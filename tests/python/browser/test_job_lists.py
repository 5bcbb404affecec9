"""The job list pages and the job details page in a real browser, on every backend: rows show their
data, the filter and the pager navigate, and a row action goes through and the list shows the job's
new state. The tests add jobs of their own and act only on those."""

import datetime
import time
import urllib.parse

import pytest
from playwright.sync_api import expect

from .conftest import (
    MARKUP_CLASS,
    Mailer,
    Throttled,
    literal,
    move_out_of_ready,
    open_page,
    screenshot,
    stored_time,
    wait_for_controllers,
)


def visit(record, dashboard, path):
    response = record.page.goto(dashboard.address(path), wait_until="load")
    assert response.status == 200, f"{path}: {response.status}"
    wait_for_controllers(record.page)
    return record.page


def row_of(page, job_id):
    return page.locator(f'tbody tr:has(a[href$="/jobs/{job_id}"])')


def now_text():
    return stored_time(datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None))


def new_failed_job(dashboard):
    job = dashboard.client.perform_later(Mailer, "browser-failure")
    move_out_of_ready(dashboard.database, job.id)
    dashboard.database.query(
        f"INSERT INTO {dashboard.database.table('failed_executions')} (job_id, error, created_at) "
        f"VALUES ({job.id}, {literal('RuntimeError: from the browser test')}, {literal(now_text())})"
    )
    return job.id


@pytest.mark.parametrize("path", ["/failed-jobs", "/in-progress-jobs", "/blocked-jobs", "/scheduled-jobs", "/finished-jobs"])
def test_rows_show_their_jobs_and_names_stay_text(dashboard, browser, path):
    with open_page(browser) as record:
        page = visit(record, dashboard, path)
        rows = page.locator("table tbody tr")
        expect(rows.first).to_be_visible()
        assert rows.count() >= 1
        first_link = rows.first.locator('a[href*="/jobs/"]')
        assert first_link.count() == 1, "each row links to its job"
        if path != "/blocked-jobs":  # the fixture's blocked jobs are all of one plain class
            expect(page.locator("table").get_by_text(MARKUP_CLASS, exact=True).first).to_be_attached()
        assert page.evaluate("window.__tvMarkupRan") is None
        assert record.problems() == []
        screenshot(page, f"list-{dashboard.backend}-{path.strip('/')}")


def test_the_class_filter_narrows_the_failed_list(dashboard, browser):
    with open_page(browser) as record:
        page = visit(record, dashboard, "/failed-jobs")
        page.locator('select[data-filter-target="classSelect"]').select_option("Mailer")
        page.wait_for_url("**/failed-jobs?*class_name=Mailer*")
        expect(page.locator("table tbody tr").first).to_be_visible()
        classes = page.locator('tbody tr a[href*="/jobs/"]').all_inner_texts()
        assert classes and set(classes) == {"Mailer"}
        assert record.problems() == []


def test_the_pager_walks_the_finished_list_with_its_filter(dashboard, browser):
    at = literal(now_text())
    jobs = dashboard.database.table("jobs")
    for n in range(11):
        dashboard.database.query(
            f"INSERT INTO {jobs} (queue_name, class_name, arguments, priority, finished_at, created_at, updated_at) "
            f"VALUES ('default', 'Mailer', '[]', 0, {at}, {at}, {at})"
        )
    with open_page(browser) as record:
        page = visit(record, dashboard, "/finished-jobs?class_name=Mailer")
        expect(page.locator("table tbody tr")).to_have_count(10)
        page.get_by_role("link", name="Next ›").click()
        page.wait_for_url("**/finished-jobs?page=2*")
        assert urllib.parse.parse_qs(urllib.parse.urlsplit(page.url).query)["class_name"] == ["Mailer"]
        expect(page.locator("table tbody tr a").first).to_have_text("Mailer")
        assert record.problems() == []


def test_job_details_shows_the_failure(dashboard, browser):
    job_id = new_failed_job(dashboard)
    with open_page(browser) as record:
        page = visit(record, dashboard, f"/jobs/{job_id}")
        expect(page.get_by_text("RuntimeError: from the browser test").first).to_be_visible()
        expect(page.get_by_text("Attempt #1")).to_be_visible()
        expect(page.get_by_role("button", name="Retry")).to_be_visible()
        assert record.problems() == []
        screenshot(page, f"job-details-{dashboard.backend}-failed")


def act_on_row(record, dashboard, path, job_id, button):
    """Clicks the row's button on the list at `path`: the action answers without a failure and takes the
    browser back to the same list, which no longer shows the row."""
    page = visit(record, dashboard, path)
    row_of(page, job_id).get_by_role("button", name=button).click()
    expect(page).to_have_url(dashboard.address(path))
    expect(row_of(page, job_id)).to_have_count(0)
    expect(page.locator("table")).to_be_visible()
    assert record.problems() == []


def rows_of(dashboard, kind, job_id):
    executions = dashboard.database.table(kind + "_executions")
    return dashboard.database.query(f"SELECT job_id FROM {executions} WHERE job_id = {job_id}")


def test_retry_moves_a_failed_job_off_the_list(dashboard, browser):
    job_id = new_failed_job(dashboard)
    with open_page(browser) as record:
        act_on_row(record, dashboard, "/failed-jobs", job_id, "Retry")
        page = visit(record, dashboard, f"/jobs/{job_id}")
        expect(page.get_by_text("Pending", exact=True)).to_be_visible()


def test_unblock_moves_a_blocked_job_off_the_list(dashboard, browser):
    user = f"browser-{time.monotonic_ns()}"
    dashboard.client.perform_later(Throttled, user)
    blocked = dashboard.client.perform_later(Throttled, user)
    with open_page(browser) as record:
        act_on_row(record, dashboard, "/blocked-jobs", blocked.id, "Unblock")
    assert rows_of(dashboard, "ready", blocked.id) == [[str(blocked.id)]]


def test_cancel_removes_a_scheduled_job_from_the_list(dashboard, browser):
    job = dashboard.client.perform_later(Mailer, "browser-cancel", _scheduled_at=time.time() + 60)
    with open_page(browser) as record:
        act_on_row(record, dashboard, "/scheduled-jobs", job.id, "Cancel")
    assert rows_of(dashboard, "scheduled", job.id) == []
    finished = f"SELECT COUNT(*) FROM {dashboard.database.table('jobs')} WHERE id = {job.id} AND finished_at IS NOT NULL"
    assert dashboard.database.query(finished) == [["1"]]
