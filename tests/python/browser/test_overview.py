"""The overview in a browser: both charts drawn from the page's data (names with quotes and markup arrive as
text), and a switch of window through the time range selector."""

import contextlib
import datetime
import os
import time

from .conftest import MARKUP_CLASS, open_page, screenshot

CHART = "(id) => window.Chart && window.Chart.getChart(document.getElementById(id))"


def chart_data(page, canvas):
    page.wait_for_function(f"() => ({CHART})('{canvas}')")
    return page.evaluate(
        f"(id) => {{ const chart = ({CHART})(id); return [chart.data.labels, chart.data.datasets[0].data]; }}", canvas
    )


def test_the_charts_are_drawn_from_the_window(dashboard, browser):
    with open_page(browser) as record:
        page = record.page
        page.goto(dashboard.address("/"))
        labels, counts = chart_data(page, "jobsProcessedChart")
        assert (len(labels), len(counts)) == (24, 24)
        classes, jobs = chart_data(page, "jobTypesChart")
        assert MARKUP_CLASS in classes
        assert "Mailer" in classes
        assert len(jobs) == len(classes) and all(n > 0 for n in jobs)
        assert page.evaluate("() => window.__tvMarkupRan") is None
        screenshot(page, f"overview-{dashboard.backend}")
        assert record.problems() == []


def test_the_time_range_selector_switches_the_window(dashboard, browser):
    with open_page(browser) as record:
        page = record.page
        page.goto(dashboard.address("/?hours=24"))
        chart_data(page, "jobsProcessedChart")
        page.select_option("select[data-filter-target=hoursSelect]", "168")
        page.wait_for_url("**/?hours=168")
        labels, _ = chart_data(page, "jobsProcessedChart")
        assert len(labels) == 28
        assert page.input_value("select[data-filter-target=hoursSelect]") == "168"
        page.select_option("select[data-filter-target=hoursSelect]", "720")
        page.wait_for_url("**/?hours=720")
        labels, _ = chart_data(page, "jobsProcessedChart")
        assert len(labels) == 30
        assert record.problems() == []


@contextlib.contextmanager
def host_time_zone(zone):
    """The server's process in `zone` (the dashboard runs in this one), put back afterwards."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = zone
    time.tzset()
    try:
        yield
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()


# Every time the dashboard shows is UTC, whatever the zone of the server's host or of the browser.
def test_the_chart_is_labelled_in_utc(dashboard, browser):
    context = browser.new_context(timezone_id="America/New_York")
    try:
        page = context.new_page()
        with host_time_zone("America/New_York"):
            before = datetime.datetime.now(datetime.timezone.utc)
            page.goto(dashboard.address("/?hours=24"))
            after = datetime.datetime.now(datetime.timezone.utc)
        labels, _ = chart_data(page, "jobsProcessedChart")
        assert labels[-1] in {before.strftime("%H:%M"), after.strftime("%H:%M")}, labels[-1]
    finally:
        context.close()
