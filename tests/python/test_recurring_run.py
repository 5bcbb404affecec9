"""One run of a recurring task: its job, its hooks, and exactly once per run time."""

import json

import pytest

from enqueue_checks import client_with, drop_semaphores_table, job_count, placement, stored_job
from tavrin import AbortEnqueue, ActiveJob, ConcurrencyConflict

RUN_AT = "2026-03-29 01:00:00"


def entry(cls, extra=""):
    return f"class: {cls.__name__}\nschedule: '@hourly'\n{extra}"


class Nightly(ActiveJob):
    """Records each hook with the job's id then."""

    events = []

    def before_enqueue(self):
        Nightly.events.append(("before", self.id, self.queue_name, self.active_job_id))

    def around_enqueue(self):
        Nightly.events.append(("around-start", self.id))
        try:
            yield
        except GeneratorExit:
            Nightly.events.append(("closed", self.id))
            raise
        except RuntimeError as error:
            Nightly.events.append(("thrown", str(error)))
            return
        Nightly.events.append(("around-end", self.id))

    def after_enqueue(self):
        Nightly.events.append(("after", self.id))


class Vetoed(Nightly):
    def before_enqueue(self):
        raise AbortEnqueue("not tonight")


class NoYield(Nightly):
    def around_enqueue(self):
        return iter(())


class Failing(Nightly):
    def before_enqueue(self):
        raise ValueError("boom")


class FailingAfter(Nightly):
    def after_enqueue(self):
        raise KeyError("late")


class OnePerKey(Nightly):
    concurrency_limit = 1
    concurrency_on_conflict = ConcurrencyConflict.Discard

    def concurrency_key(self, account):
        return f"a{account}"


@pytest.fixture
def run(client):
    Nightly.events = []
    for cls in (Nightly, Vetoed, NoYield, Failing, FailingAfter, OnePerKey):
        client.register_job_class(cls)

    def run(cls, key="nightly", run_at=RUN_AT, extra=""):
        return client._run_recurring_task(key, entry(cls, extra), run_at)

    return run


def events():
    return [event[0] for event in Nightly.events]


def test_a_run_stores_its_document_and_runs_every_hook(client, database, run):
    assert run(Nightly, extra="args: [1, {to: ops}]\nqueue: nightly\npriority: 3\n") == "nightly"
    assert events() == ["before", "around-start", "around-end", "after"]
    job_id = Nightly.events[-1][1]
    assert Nightly.events[2][1] == job_id  # the code after the yield sees the stored job
    stored = stored_job(database, job_id)
    document = stored["arguments"]
    assert document["job_id"] == "nightly"
    assert document["arguments"] == [1, {"to": "ops"}]
    assert document["scheduled_at"] == "2026-03-29T01:00:00"
    assert (document["continuation"], document["resumptions"], document["queue_name"]) == ({}, 0, "nightly")
    assert (stored["queue_name"], stored["priority"]) == ("nightly", 3)
    assert placement(database, job_id) == "ready"
    active_job_id = database.query(f"SELECT active_job_id FROM {database.prefix}_jobs WHERE id = {job_id}")[0][0]
    assert document["provider_job_id"] == active_job_id == Nightly.events[0][3]


def test_the_same_run_time_is_enqueued_once_and_closes_the_second_generator(client, database, run):
    assert run(Nightly) == "default"
    Nightly.events = []
    assert run(Nightly) is None
    assert events() == ["before", "around-start", "closed"]
    assert job_count(database) == 1
    assert run(Nightly, run_at="2026-03-29 02:00:00") == "default"
    assert job_count(database) == 2


@pytest.mark.parametrize(
    "cls, outcome, seen, log",
    [
        (Vetoed, None, [], "Job `nightly' skipped by before_enqueue hook"),
        (NoYield, None, ["before"], "Job `nightly' skipped by around_enqueue hook"),
        (FailingAfter, "default", ["before", "around-start", "around-end"], "after_enqueue hook error: "),
    ],
)
def test_hooks_skip_or_only_log(client, database, capfd, run, cls, outcome, seen, log):
    assert run(cls) == outcome
    assert events() == seen
    assert log in capfd.readouterr().out
    assert job_count(database) == (0 if outcome is None else 1)


def test_a_failing_hook_fails_the_run_before_anything_is_stored(client, database, run):
    with pytest.raises(RuntimeError, match="Custom Error: before_enqueue hook error: ValueError: boom"):
        run(Failing)
    assert job_count(database) == 0


def test_a_discarded_run_keeps_its_claim_and_skips_after_enqueue(client, database, run):
    assert run(OnePerKey, extra="args: [7]\n") == "default"
    Nightly.events = []
    assert run(OnePerKey, run_at="2026-03-29 02:00:00", extra="args: [7]\n") is None
    assert events() == ["before", "around-start", "closed"]
    assert job_count(database) == 2
    assert run(OnePerKey, run_at="2026-03-29 02:00:00", extra="args: [7]\n") is None
    assert job_count(database) == 2


def test_a_failed_store_is_thrown_into_the_generator(client, database, run):
    drop_semaphores_table(database)
    with pytest.raises(RuntimeError):
        run(OnePerKey, extra="args: [7]\n")
    assert events() == ["before", "around-start", "thrown"]
    assert job_count(database) == 0


def test_an_unregistered_class_runs_in_the_default_queue(client, database):
    assert client._run_recurring_task("orphan", "class: Unknown\nschedule: '@daily'\n", RUN_AT) == "default"
    rows = database.query(f"SELECT id, queue_name, priority FROM {database.prefix}_jobs")
    assert [row[1:] for row in rows] == [["default", "0"]]
    assert stored_job(database, rows[0][0])["arguments"]["queue_name"] == "default"


def test_the_forced_queue_holds_the_job_but_not_the_document(database, no_queue_file):
    with client_with(database, force_override_queue="forced") as forced:
        forced.register_job_class(Nightly)
        Nightly.events = []
        assert forced._run_recurring_task("nightly", entry(Nightly, "queue: reports\n"), RUN_AT) == "forced"
        assert Nightly.events[0][2] == "forced"  # the hook instance sees the forced queue
        job_id = Nightly.events[-1][1]
        stored = stored_job(database, job_id)
        assert (stored["queue_name"], stored["arguments"]["queue_name"]) == ("forced", "reports")


def test_args_that_json_cannot_hold_fail_the_run(client, database):
    with pytest.raises(RuntimeError, match="Custom Error: Failed to serialize args for task 'odd': "):
        client._run_recurring_task("odd", "class: Unknown\nschedule: '@daily'\nargs: [{[1]: x}]\n", RUN_AT)
    with pytest.raises(RuntimeError, match="Custom Error: Failed to serialize args for task 'nan': "):
        client._run_recurring_task("nan", "class: Unknown\nschedule: '@daily'\nargs: [.nan]\n", RUN_AT)
    assert job_count(database) == 0
