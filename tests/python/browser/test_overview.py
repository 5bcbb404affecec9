"""The overview in a browser: both charts drawn from the page's data (names with quotes and markup arrive as
text), and a switch of window through the time range selector."""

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
