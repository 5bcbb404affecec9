"""The children a supervisor forks, as the queue file asks for them."""

import textwrap

import pytest

import tavrin


@pytest.fixture
def plan(no_queue_file, monkeypatch):
    """plan(queue_file, recurring=False): the plan in a directory holding that queue file."""
    monkeypatch.delenv("RECURRING_SCHEDULE", raising=False)
    monkeypatch.delenv("TAVRIN_RECURRING_SCHEDULE", raising=False)
    client = tavrin.Tavrin("sqlite::memory:")

    def read(queue_file, recurring=False):
        if queue_file is not None:
            (no_queue_file / "queue.yml").write_text(textwrap.dedent(queue_file))
        if recurring:
            (no_queue_file / "recurring.yml").write_text("{}\n")
        return client.supervisor_plan_from_config()

    yield read
    client.close()


@pytest.mark.parametrize(
    "queue_file, recurring, expected",
    [
        (None, True, None),
        ("workers: [{queues: '*'}]\ndispatchers: [{batch_size: 5}]\n", True, None),
        ("workers: [{processes: 2}]\n", False, {"worker": 2}),
        ("workers: [{processes: 2}]\n", True, {"worker": 2, "scheduler": 1}),
        ("workers: [{queues: a}, {queues: b}]\n", False, {"worker": 2}),
        ("workers: [{processes: 0}]\ndispatchers: [{processes: 3}]\n", True, {"dispatcher": 3, "scheduler": 1}),
        ("workers: [{processes: 1}]\ndispatchers: [{processes: 2}]\n", False, {"worker": 1, "dispatcher": 2}),
        ("workers: [\n", True, None),
    ],
)
def test_plan_from_the_queue_file(plan, queue_file, recurring, expected):
    result = plan(queue_file, recurring)
    assert result == expected
    if result is not None:
        assert list(result) == [key for key in ("worker", "dispatcher", "scheduler") if key in result]


def test_a_named_schedule_counts_without_existing(plan, monkeypatch):
    monkeypatch.setenv("TAVRIN_RECURRING_SCHEDULE", "/nonexistent/recurring.yml")
    assert plan("workers: [{processes: 3}]\n") == {"worker": 3, "scheduler": 1}


def test_the_environment_section_comes_from_tavrin_env_alone(no_queue_file, monkeypatch):
    (no_queue_file / "queue.yml").write_text(
        "development:\n  workers: [{processes: 1}]\nproduction:\n  workers: [{processes: 4}]\n"
    )
    client = tavrin.Tavrin("sqlite::memory:", env="production")
    assert client.supervisor_plan_from_config() is None
    monkeypatch.setenv("TAVRIN_ENV", "production")
    assert client.supervisor_plan_from_config() == {"worker": 4}
    monkeypatch.setenv("TAVRIN_ENV", "staging")
    assert client.supervisor_plan_from_config() is None
    client.close()
