import datetime
import re

import pytest

import tavrin
from tavrin import ActiveJob, ConcurrencyConflict, RateLimitConflict, RescueStrategy


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def test_defaults():
    before = utcnow()
    job = ActiveJob()
    after = utcnow()
    assert (job.id, job.queue_name, job.class_name, job.arguments) == (None, "default", "", "[]")
    assert (job.priority, job.executions, job.active_job_id, job.concurrency_key) == (0, 0, "", None)
    assert job.concurrency_on_conflict is ConcurrencyConflict.Block
    assert (job.created_at, job.updated_at, job.finished_at) == (None, None, None)
    assert job.scheduled_at.tzinfo is None
    assert before - datetime.timedelta(milliseconds=1) <= job.scheduled_at <= after


def test_repr_of_a_fresh_job():
    job = ActiveJob()
    at = job.scheduled_at
    text = at.strftime("%Y-%m-%d %H:%M:%S")
    if at.microsecond % 1000 == 0:
        text += f".{at.microsecond // 1000:03}" if at.microsecond else ""
    else:
        text += f".{at.microsecond:06}"
    expected = "ActiveJob(id=None, queue_name=default, class_name=, arguments=[], priority=0, active_job_id=, "
    assert repr(job) == f"{expected}scheduled_at={text})"


def test_repr_shows_the_id_in_its_debug_form():
    job = ActiveJob()
    job.id = 42
    assert repr(job).startswith("ActiveJob(id=Some(42), ")


def test_construction_takes_no_arguments():
    with pytest.raises(TypeError):
        ActiveJob(1)
    with pytest.raises(TypeError):
        ActiveJob(queue="x")


def test_a_subclass_with_its_own_init_takes_arguments_and_still_has_a_record():
    class Job(ActiveJob):
        def __init__(self, value):
            self.value = value

    job = Job(3)
    assert (job.value, job.queue_name, job.arguments) == (3, "default", "[]")


def test_writable_properties():
    job = ActiveJob()
    job.id = 5
    assert job.id == 5
    job.id = None
    assert job.id is None
    job.executions = 3
    assert job.executions == 3
    job.concurrency_on_conflict = ConcurrencyConflict.Discard
    assert job.concurrency_on_conflict is ConcurrencyConflict.Discard


@pytest.mark.parametrize(
    "name, value, error, named",
    [
        ("id", "5", TypeError, "'id'"),
        ("id", 2**63, OverflowError, "'id'"),
        ("executions", "3", TypeError, "'executions'"),
        ("executions", 2**31, OverflowError, "'executions'"),
        ("concurrency_on_conflict", 1, TypeError, "'value'"),
        ("concurrency_on_conflict", RateLimitConflict.Discard, TypeError, "'value'"),
    ],
)
def test_setters_refuse_values_of_the_wrong_type(name, value, error, named):
    job = ActiveJob()
    with pytest.raises(error, match=re.escape(named)):
        setattr(job, name, value)


@pytest.mark.parametrize(
    "name", ["queue_name", "class_name", "arguments", "priority", "active_job_id", "scheduled_at", "logger"]
)
def test_read_only_properties_refuse_assignment(name):
    with pytest.raises(AttributeError):
        setattr(ActiveJob(), name, getattr(ActiveJob(), name))


@pytest.mark.parametrize("name", ["id", "executions", "concurrency_on_conflict"])
def test_properties_cannot_be_deleted(name):
    with pytest.raises(AttributeError):
        delattr(ActiveJob(), name)


def test_properties_are_getset_descriptors_on_the_class():
    assert type(ActiveJob.__dict__["priority"]).__name__ == "getset_descriptor"
    assert not hasattr(ActiveJob, "concurrency_limit")


def test_each_logger_read_is_a_new_object():
    job = ActiveJob()
    assert job.logger is not job.logger
    assert type(job.logger).__name__ == "ActiveLogger"
    assert not hasattr(tavrin, "ActiveLogger")


def test_logger_writes_the_message_at_its_level(capfd):
    logger = ActiveJob().logger
    assert logger.info("hello") is None
    logger.warn(message="careful")
    logger.debug("not shown at the default level")
    out = capfd.readouterr().out
    assert re.search(r"INFO tavrin::types: \d+: hello$", out, re.M)
    assert re.search(r"WARN tavrin::types: \d+: careful$", out, re.M)
    assert "not shown" not in out


def test_logger_wants_a_str_message():
    with pytest.raises(TypeError, match="'message'"):
        ActiveJob().logger.info(5)


def test_docstrings_carry_the_text_signatures():
    assert ActiveJob.__text_signature__ == "()"
    assert ActiveJob.perform_later.__text_signature__ == "($cls, *args, **kwargs)"
    assert ActiveJob.perform_later.__doc__.startswith("Enqueue the job.")
    assert ActiveJob.register_rescue_strategy.__text_signature__ == "($cls, strategy)"


def test_rescue_strategies_are_shared_unless_a_class_has_its_own_list(monkeypatch):
    monkeypatch.setattr(ActiveJob, "rescue_strategies", [])

    class First(ActiveJob):
        pass

    class Second(ActiveJob):
        pass

    class Own(ActiveJob):
        rescue_strategies = []

    strategy = RescueStrategy(ValueError, print)
    First.register_rescue_strategy(strategy)
    Own.register_rescue_strategy(strategy)
    assert len(Second.rescue_strategies) == 1
    assert Second.rescue_strategies is ActiveJob.rescue_strategies
    copy = Own.rescue_strategies[0]
    assert copy is not strategy and isinstance(copy, RescueStrategy)
    assert copy.exceptions is ValueError and copy.handler is print


def test_register_rescue_strategy_wants_a_rescue_strategy():
    with pytest.raises(TypeError):
        ActiveJob.register_rescue_strategy(ValueError)
