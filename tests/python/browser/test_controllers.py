"""The layout's browser controllers, on elements added to a loaded page (Stimulus connects them as
they appear): relative and local times, the list filter and the charts."""

import contextlib
import datetime
import re

import pytest
from playwright.sync_api import expect

from .conftest import open_page, pause_clock, wait_for_controllers

# A page with no controller elements of its own that these could clash with.
PROBE_PAGE = "/workers"

AGES = [
    (59, "59s ago"),
    (60, "1m ago"),
    (86399, "23h ago"),
    (604799, "6d ago"),
    (-10, "in 10s"),
]

FILTER = """
<div id="probe" data-controller="filter">
  <select data-filter-target="classSelect" data-action="change->filter#apply">
    <option>Filter by class</option><option value="Mailer">Mailer</option>
  </select>
  <select data-filter-target="queueSelect" data-action="change->filter#apply">
    <option>Filter by queue</option><option value="low">low</option>
  </select>
  <button data-action="filter#clear">Clear</button>
</div>"""


@pytest.fixture
def probe_page(dashboard, browser):
    """probe_page(query) opens PROBE_PAGE with the query and returns its record; closed afterwards."""
    with contextlib.ExitStack() as stack:

        def opened(query=""):
            record = stack.enter_context(open_page(browser))
            response = record.page.goto(dashboard.address(PROBE_PAGE + query), wait_until="load")
            assert response.status == 200
            wait_for_controllers(record.page)
            return record

        yield opened


def add(page, html):
    page.evaluate("html => document.body.insertAdjacentHTML('beforeend', html)", html)


# A time `seconds` before now (after it when negative) as an ISO text, a little older so rounding down holds.
AGO = "s => new Date(Date.now() - s * 1000 - 200).toISOString()"


def test_timeago_counts_in_the_largest_unit_below_a_week(probe_page):
    record = probe_page()
    page = record.page
    # The page's clock stands still: each age is read as written, however slow the machine.
    page.clock.set_fixed_time(datetime.datetime.now(datetime.timezone.utc))
    for index, (seconds, _) in enumerate(AGES):
        value = page.evaluate(AGO, seconds)
        add(page, f'<span id="age{index}" data-controller="timeago" data-timeago-datetime-value="{value}">-</span>')
    for index, (_, text) in enumerate(AGES):
        expect(page.locator(f"#age{index}")).to_have_text(text)
    week = page.evaluate(AGO, 604800)
    add(page, f'<span id="week" data-controller="timeago" data-timeago-datetime-value="{week}">-</span>')
    expect(page.locator("#week")).to_have_text(page.evaluate("v => new Date(v).toLocaleDateString()", week))
    assert record.problems() == []


def test_timeago_tells_once_when_its_time_has_come(probe_page):
    record = probe_page()
    page = record.page
    # The page's clock moves only when the test moves it, so "in 1s" is read before it is due
    # however slow the machine.
    pause_clock(page)
    value = page.evaluate(AGO, -1)
    add(page, f'<span id="soon" data-controller="timeago" data-timeago-datetime-value="{value}" '
              'data-timeago-interval-value="100">-</span>')
    # On the element itself: the page's own times (some of them just ahead) tell their due too.
    page.evaluate("window.dueEvents = 0; "
                  "document.getElementById('soon').addEventListener('timeago:due', () => window.dueEvents++)")
    expect(page.locator("#soon")).to_have_text("in 1s")
    assert page.evaluate("window.dueEvents") == 0
    page.clock.run_for(1500)
    assert page.evaluate("window.dueEvents") == 1
    page.clock.run_for(1000)
    assert page.evaluate("window.dueEvents") == 1
    expect(page.locator("#soon")).to_have_text(re.compile(r" ago$"))
    assert record.problems() == []


def test_server_times_show_local_and_unreadable_ones_stay(probe_page):
    record = probe_page()
    page = record.page
    add(page, '<span id="utc" data-controller="localtime" data-localtime-datetime-value="2026-03-01 12:00:00">raw</span>'
              '<span id="bad" data-controller="localtime" data-localtime-datetime-value="not a time">raw</span>'
              '<span id="bad-age" data-controller="timeago" data-timeago-datetime-value="soon">raw</span>')
    local = page.evaluate("new Date('2026-03-01T12:00:00Z').toLocaleString()")
    expect(page.locator("#utc")).to_have_text(local)
    assert page.locator("#utc").get_attribute("title") == "2026-03-01 12:00:00 UTC"
    assert page.locator("#bad").inner_text() == "raw"
    assert page.locator("#bad-age").inner_text() == "raw"
    assert record.problems() == []


@pytest.mark.parametrize(
    "query, choose, expected",
    [
        # The page number goes, the other filters stay.
        ("?page=3&queue_name=low", ("classSelect", "Mailer"), "?queue_name=low&class_name=Mailer"),
        # A queue that is no option reads as none and is dropped.
        ("?queue_name=elsewhere", ("classSelect", "Mailer"), "?class_name=Mailer"),
        # The placeholder is no filter.
        ("?class_name=Mailer&queue_name=low", ("classSelect", "Filter by class"), "?queue_name=low"),
        ("?class_name=Mailer&queue_name=low&page=2", ("queueSelect", "Filter by queue"), "?class_name=Mailer"),
    ],
)
def test_the_filter_loads_the_page_with_the_chosen_query(dashboard, probe_page, query, choose, expected):
    record = probe_page(query)
    page = record.page
    add(page, FILTER)
    target, value = choose
    page.select_option(f'[data-filter-target="{target}"]', label=value)
    page.wait_for_url(dashboard.address(PROBE_PAGE + expected))
    assert record.problems() == []


def test_clearing_the_filter_drops_the_whole_query(dashboard, probe_page):
    record = probe_page("?class_name=Mailer&hours=24")
    page = record.page
    add(page, FILTER)
    expect(page.locator('[data-filter-target="classSelect"]')).to_have_value("Mailer")
    page.click("#probe button")
    page.wait_for_url(dashboard.address(PROBE_PAGE))
    assert record.problems() == []


def test_charts_draw_where_their_data_is(probe_page):
    record = probe_page()
    page = record.page
    add(page, '<div data-controller="charts" style="height: 200px">'
              '<canvas id="jobsProcessedChart" data-time-labels=\'["10:00", "11:00"]\' '
              'data-jobs-processed-data="[3, 5]"></canvas>'
              '<canvas id="jobTypesChart" data-job-types-labels=\'["Mailer", "Report"]\'></canvas></div>')
    page.wait_for_function("Chart.getChart('jobsProcessedChart')")
    drawn = page.evaluate("['jobsProcessedChart', 'jobTypesChart'].map(id => Chart.getChart(id)?.config.type ?? null)")
    assert drawn == ["line", None]
    assert record.problems() == []
