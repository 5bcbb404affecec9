"""Claimed jobs run through Execution: the job's own code with its hooks, the
classification of its errors, and the outcome stored once."""

import datetime
import json
import sys

import pytest

import tavrin
from execution_checks import (
    arguments,
    claimed_count,
    failure,
    finished,
    follow_ups,
    rows,
    run,
    run_until_settled,
)
from tavrin import ActiveJob, DiscardStrategy, RescueStrategy, RetryStrategy

CALLS = []


class Recorded(ActiveJob):
    def perform(self, *args, **kwargs):
        CALLS.append((self.id, self.executions, args, kwargs))


class Hooked(ActiveJob):
    def before_perform(self):
        CALLS.append("before")

    def around_perform(self):
        CALLS.append("around in")
        yield
        CALLS.append("around out")

    def perform(self):
        CALLS.append("perform")

    def after_perform(self):
        CALLS.append("after")


class Skipping(ActiveJob):
    def around_perform(self):
        return
        yield

    def perform(self):
        CALLS.append("perform")


class Swallowing(ActiveJob):
    def around_perform(self):
        try:
            yield
        except ValueError:
            CALLS.append("swallowed")

    def perform(self):
        raise ValueError("inside")

    def after_perform(self):
        CALLS.append("after")


class Failing(ActiveJob):
    def perform(self):
        raise ValueError("boom")


class Unprintable(Exception):
    def __str__(self):
        raise ValueError("no str")

    def __repr__(self):
        raise ValueError("no repr")


class FailsUnprintably(ActiveJob):
    def perform(self):
        raise Unprintable()


class Retried(ActiveJob):
    retry_on = [RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(seconds=30), attempts=3, handler=None)]

    def perform(self):
        raise ValueError("again")


def note_discard(job, exc):
    CALLS.append(("discard handler", job.id, type(exc).__name__))


class Discarded(ActiveJob):
    discard_on = [DiscardStrategy(exceptions=(KeyError, ValueError), handler=note_discard)]

    def perform(self):
        raise KeyError("k")

    def after_discard(self):
        CALLS.append(("after_discard", self.id))


class Rescued(ActiveJob):
    rescue_from = [RescueStrategy(exceptions=ValueError, handler=lambda job, exc: CALLS.append("rescued"))]

    def perform(self):
        raise ValueError("x")


def broken_rescue(job, exc):
    raise RuntimeError("handler broke")


class BadRescue(ActiveJob):
    rescue_from = [RescueStrategy(exceptions=ValueError, handler=broken_rescue)]

    def perform(self):
        raise ValueError("own error")


class BadPolicy(ActiveJob):
    retry_on = "ValueError"

    def perform(self):
        raise ValueError("x")


class BadElement(BadPolicy):
    retry_on = [1]


class NotASequence(BadPolicy):
    retry_on = RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(seconds=1), attempts=2, handler=None)


class Interrupted(ActiveJob):
    def perform(self):
        raise tavrin.JobInterrupted("stop here")


class Stepped(ActiveJob):
    """Walks five items; the first run fails at the third, after recording its cursor."""

    _continuation = None
    runs = []
    failed_once = []

    def perform(self):
        with self._continuation.step("prepare") as prepare:
            if not prepare.skip:
                Stepped.runs.append("prepare")
        with self._continuation.step("items", start=0) as step:
            for i in range(step.cursor, 5):
                if i == 2 and not Stepped.failed_once:
                    Stepped.failed_once.append(i)
                    raise ValueError("flaky")
                Stepped.runs.append(i)
                step.advance(from_=i)


class AlwaysFailingSteps(ActiveJob):
    """Makes progress on every run and then fails: resumed, then retried, then failed."""

    _continuation = None
    max_resumptions = 2
    retry_on = [RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(seconds=0), attempts=2, handler=None)]

    def perform(self):
        with self._continuation.step("work", start=0) as step:
            step.advance()
            raise ValueError("never works")


class StopsInAStep(ActiveJob):
    """Stops (as a checkpoint during shutdown would) after two items of its first run."""

    _continuation = None
    done = []

    def perform(self):
        self._continuation.step("setup", lambda: StopsInAStep.done.append("setup"))
        with self._continuation.step("items", start=0) as step:
            for i in range(step.cursor, 4):
                StopsInAStep.done.append(i)
                step.advance(from_=i)
                if i == 1 and "stopped" not in StopsInAStep.done:
                    StopsInAStep.done.append("stopped")
                    raise tavrin.JobInterrupted("Job interrupted at step 'items' for graceful shutdown")


class Enqueuing(ActiveJob):
    def perform(self):
        self.tavrin.perform_later(Recorded, "from inside")


class Limited(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, *args):
        return "one"

    def perform(self):
        pass


ALL = [Recorded, Hooked, Skipping, Swallowing, Failing, FailsUnprintably, Retried, Discarded, Rescued, BadRescue,
       BadPolicy, BadElement, NotASequence,
       Interrupted, Stepped, AlwaysFailingSteps, StopsInAStep, Enqueuing, Limited]


@pytest.fixture
def registered(client):
    CALLS.clear()
    Stepped.runs.clear()
    Stepped.failed_once.clear()
    StopsInAStep.done.clear()
    for cls in ALL:
        client.register_job_class(cls)
    return client


def test_a_job_runs_with_its_arguments_and_is_finished(registered, database):
    job_id, execution = run(registered, Recorded, 1, "a", x={"y": 2})
    assert CALLS == [(job_id, 0, (1, "a"), {"x": {"y": 2}})]
    assert finished(database, job_id)
    assert claimed_count(database) == 0
    assert execution.metric is not None and execution.metric.duration >= datetime.timedelta(0)
    assert repr(execution.metric).startswith(f"Metric(id={job_id}, success=true, duration=")


def test_perform_hooks_run_in_order(registered):
    run(registered, Hooked)
    assert CALLS == ["before", "around in", "perform", "around out", "after"]


@pytest.mark.parametrize("cls, calls", [(Skipping, []), (Swallowing, ["swallowed", "after"])])
def test_generator_around_hooks_decide(registered, database, cls, calls):
    job_id, _ = run(registered, cls)
    assert CALLS == calls
    assert finished(database, job_id)


def test_a_failed_job_stores_its_failure_record_and_counters(registered, database):
    job_id, execution = run(registered, Failing)
    record = json.loads(failure(database, job_id))
    assert record["exception_class"] == "ValueError" and record["message"] == "boom"
    assert record["backtrace"][0] == "Traceback (most recent call last):"
    stored = arguments(database, job_id)
    assert (stored["executions"], stored["exception_executions"]) == (1, {"[ValueError]": 1})
    assert not finished(database, job_id)
    assert repr(execution.metric).startswith(f"Metric(id={job_id}, success=false")


def test_an_unprintable_exception_is_recorded_with_nothing_outside_the_log(registered, database, monkeypatch, capfd):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    job_id, _ = run(registered, FailsUnprintably)
    posted = registered.perform_later(Recorded)
    registered._claim_execution(posted.id).post(Unprintable(), "tb")
    record = json.loads(failure(database, job_id))
    assert (record["exception_class"], record["message"]) == ("Unprintable", "<unprintable Unprintable object>")
    assert json.loads(failure(database, posted.id))["message"] == ""
    assert ([str(report.exc_value) for report in unraisable], capfd.readouterr().err) == ([], "")


@pytest.mark.parametrize(
    "cls, outcome",
    [
        (Discarded, "finished"),
        (Rescued, "finished"),
        (BadRescue, "failed"),
        (BadPolicy, "failed"),
        (Interrupted, "follow-up"),
    ],
)
def test_classification(registered, database, cls, outcome):
    job_id, _ = run(registered, cls)
    later = follow_ups(database, job_id)
    if outcome == "finished":
        assert finished(database, job_id) and not later and failure(database, job_id) is None
    elif outcome == "failed":
        assert not finished(database, job_id) and not later and failure(database, job_id)
    else:
        assert finished(database, job_id) and len(later) == 1
        follow_up = arguments(database, later[0])
        assert follow_up["resumptions"] == 1 and follow_up["executions"] == 0


def test_discard_calls_its_handler_and_after_discard(registered):
    job_id, _ = run(registered, Discarded)
    assert CALLS == [("discard handler", job_id, "KeyError"), ("after_discard", job_id)]


def test_a_broken_rescue_fails_with_the_jobs_own_error(registered, database):
    job_id, _ = run(registered, BadRescue)
    assert json.loads(failure(database, job_id))["message"] == "own error"


@pytest.mark.parametrize("cls", [BadPolicy, BadElement, NotASequence])
def test_a_malformed_policy_is_a_python_error(registered, database, cls):
    job_id, _ = run(registered, cls)
    assert failure(database, job_id).startswith("Python error: TypeError: ")


def test_retries_count_up_to_their_attempts(registered, database):
    job = registered.perform_later(Retried)
    ran = run_until_settled(registered, database, job.id)
    assert len(ran) == 3
    # The last run failed, which raised its own stored counter once more.
    assert [arguments(database, i)["exception_executions"].get("[ValueError]", 0) for i in ran] == [0, 1, 3]
    assert failure(database, ran[-1])
    due = rows(database, f"SELECT scheduled_at, created_at FROM {{p}}_jobs WHERE id = {ran[1]}")
    assert due[0][0] > due[0][1]


def test_a_resumable_job_resumes_at_its_cursor(registered, database):
    job = registered.perform_later(Stepped)
    ran = run_until_settled(registered, database, job.id)
    assert len(ran) == 2
    assert Stepped.runs == ["prepare", 0, 1, 2, 3, 4]
    resumed = arguments(database, ran[1])
    assert resumed["continuation"] == {"completed": ["prepare"], "current": ["items", 2]}
    assert resumed["resumptions"] == 1
    assert finished(database, ran[1])


def test_an_interrupted_step_is_resumed_and_completed_steps_skipped(registered, database):
    job = registered.perform_later(StopsInAStep)
    ran = run_until_settled(registered, database, job.id)
    assert len(ran) == 2
    assert StopsInAStep.done == ["setup", 0, 1, "stopped", 2, 3]
    resumed = arguments(database, ran[1])
    assert resumed["continuation"] == {"completed": ["setup"], "current": ["items", 2]}
    assert (resumed["resumptions"], resumed["executions"]) == (1, 0)


# Progress on every run: resumed up to max_resumptions, then retried with its
# counters carried, then failed. It never loops for ever.
def test_max_resumptions_and_attempts_both_take_effect(registered, database):
    job = registered.perform_later(AlwaysFailingSteps)
    ran = run_until_settled(registered, database, job.id)
    assert len(ran) == 4
    # An enqueued job keeps its initial keys inside its call document.
    assert [arguments(database, i).get("resumptions", 0) for i in ran] == [0, 1, 2, 2]
    assert failure(database, ran[-1])


def test_a_job_may_enqueue_from_its_own_code(registered, database):
    job_id, _ = run(registered, Enqueuing)
    assert finished(database, job_id)
    ready = rows(database, f"SELECT job_id FROM {{p}}_ready_executions WHERE job_id > {job_id}")
    assert len(ready) == 1


def test_a_finished_job_releases_the_next_blocked_one(registered, database):
    first = registered.perform_later(Limited)
    second = registered.perform_later(Limited)
    assert rows(database, f"SELECT job_id FROM {{p}}_blocked_executions") == [[str(second.id)]]
    registered._claim_execution(first.id).perform()
    assert rows(database, f"SELECT job_id FROM {{p}}_ready_executions") == [[str(second.id)]]


def test_a_second_perform_is_refused(registered, database):
    job = registered.perform_later(Recorded)
    execution = registered._claim_execution(job.id)
    assert execution.metric is None
    execution.perform()
    with pytest.raises(RuntimeError):
        execution.perform()
    with pytest.raises(RuntimeError):
        execution.post(None, "")
    assert len(CALLS) == 1


def test_execution_properties(registered):
    job = registered.perform_later(Recorded)
    execution = registered._claim_execution(job.id)
    assert (execution.id, execution.jid, execution.queue, execution.class_name) == (
        job.id, job.active_job_id, "default", "Recorded")
    assert execution.module_path == __name__
    assert repr(execution.runnable) == "Runnable(class_name=Recorded, queue_as=default, priority=0)"
    assert execution.runnable.handler is Recorded
    execution.tid = "worker-1"
    assert execution.tid == "worker-1"
    with pytest.raises(TypeError):
        execution.tid = 5


def test_runnable_perform_runs_without_storing(registered, database):
    job = registered.perform_later(Failing)
    execution = registered._claim_execution(job.id)
    with pytest.raises(RuntimeError) as raised:
        execution.runnable.perform(execution.job)
    assert json.loads(str(raised.value))["message"] == "boom"
    assert claimed_count(database) == 1
    assert failure(database, job.id) is None


@pytest.mark.parametrize(
    "exc, stored",
    [(None, "finished"), (KeyboardInterrupt(), "failed"), (ValueError("x"), "failed")],
)
def test_post_stores_what_the_caller_ran(registered, database, exc, stored):
    job = registered.perform_later(Recorded)
    execution = registered._claim_execution(job.id)
    assert execution.post(exc, "a\r\nb\n") is None
    if stored == "finished":
        assert finished(database, job.id)
    else:
        record = json.loads(failure(database, job.id))
        assert record["backtrace"] == ["a", "b"]
        assert record["exception_class"] == str(type(exc))
    assert execution.metric.delay == datetime.timedelta(0)
    assert claimed_count(database) == 0


def test_retry_schedules_a_follow_up_until_attempts_are_used(registered, database):
    job = registered.perform_later(Recorded)
    execution = registered._claim_execution(job.id)
    strategy = RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(seconds=5), attempts=2, handler=None)
    execution.retry(strategy, ValueError("x"))
    later = follow_ups(database, job.id)
    assert len(later) == 1
    assert arguments(database, later[0])["exception_executions"] == {"[ValueError]": 1}
    assert claimed_count(database) == 1 and execution.metric is None
    used_up = RetryStrategy(exceptions=ValueError, wait=datetime.timedelta(seconds=5), attempts=1, handler=None)
    execution.retry(used_up, None)
    assert follow_ups(database, job.id) == later


def test_emergency_ledger_hook(registered, database):
    job = registered.perform_later(Recorded)
    execution = registered._claim_execution(job.id)
    assert execution._resolve_emergency_cleanup_ledger() is None
    assert claimed_count(database) == 1
