"""Registering job classes. Registration touches no database, so one SQLite client serves."""

import datetime
import re

import pytest

import tavrin
from tavrin import ActiveJob, ConcurrencyConflict, RateLimitConflict

td = datetime.timedelta


@pytest.fixture
def tv(tmp_path, no_queue_file):
    client = tavrin.Tavrin(f"sqlite:///{tmp_path / 'registry.db'}")
    yield client
    client.close()


def key(self, *args, **kwargs):
    return "k"


def job_class(**attributes):
    return type("Job", (ActiveJob,), attributes)


MISSING_KEY = "Job: concurrency_limit/duration is set but `concurrency_key` is missing — concurrency control"

REFUSED = [
    ({"queue": 5}, TypeError, "Job.queue must be str, got int"),
    ({"queue_as": 1.5}, TypeError, "Job.queue_as must be str, got float"),
    ({"priority": "high"}, TypeError, "Job.priority must be int, got str"),
    ({"priority": 2**31}, TypeError, "Job.priority must be int, got int"),
    ({"queue_with_priority": None}, TypeError, "Job.queue_with_priority must be int, got NoneType"),
    ({"concurrency_limit": None, "concurrency_key": key}, TypeError, "NoneType"),
    ({"concurrency_limit": "2", "concurrency_key": key}, TypeError, "str"),
    ({"concurrency_limit": 2**31, "concurrency_key": key}, OverflowError, "out of range"),
    ({"concurrency_limit": 0, "concurrency_key": key}, ValueError, "Job: concurrency_limit must be at least 1, got 0"),
    ({"concurrency_limit": -2, "concurrency_key": key}, ValueError, "concurrency_limit must be at least 1, got -2"),
    (
        {"concurrency_duration": 0, "concurrency_key": key},
        ValueError,
        "concurrency_duration must be between 1 and 2147483647 seconds, got 0",
    ),
    (
        {"concurrency_duration": 2**31, "concurrency_key": key},
        ValueError,
        "concurrency_duration must be between 1 and 2147483647 seconds, got 2147483648",
    ),
    (
        {"concurrency_duration": td(0), "concurrency_key": key},
        ValueError,
        "concurrency_duration must be between 1 and 2147483647 seconds, got 0",
    ),
    (
        {"concurrency_duration": td(seconds=1.5), "concurrency_key": key},
        ValueError,
        "concurrency_duration does not support sub-second precision, got 1.500s",
    ),
    (
        {"concurrency_duration": -td(seconds=1), "concurrency_key": key},
        ValueError,
        "concurrency_duration must be a positive timedelta",
    ),
    (
        {"concurrency_duration": 1.5, "concurrency_key": key},
        TypeError,
        "concurrency_duration must be int (seconds) or timedelta, got float",
    ),
    ({"concurrency_limit": 2}, ValueError, MISSING_KEY),
    ({"concurrency_duration": 30, "concurrency_key": ""}, ValueError, MISSING_KEY),
    ({"concurrency_limit": 2, "concurrency_key": None}, ValueError, MISSING_KEY),
    ({"concurrency_on_conflict": "block", "concurrency_key": key}, TypeError, "ConcurrencyConflict"),
    ({"rate_limit_max": 0}, ValueError, "Job: rate_limit_max must be positive, got 0"),
    ({"rate_limit_max": "5"}, TypeError, "str"),
    (
        {"rate_limit_max": 5},
        ValueError,
        "Job: rate_limit_max is set but `rate_limit_duration` is missing — declare "
        "`rate_limit_duration = timedelta(seconds=N)` (N >= 1) on the class.",
    ),
    (
        {"rate_limit_max": 5, "rate_limit_duration": 60},
        TypeError,
        "Job: rate_limit_duration must be a datetime.timedelta, got int",
    ),
    (
        {"rate_limit_max": 5, "rate_limit_duration": td(seconds=0.5)},
        ValueError,
        "Job: rate_limit_duration must be >= 1 second, got 0.5s. Sub-second windows",
    ),
    (
        {"rate_limit_max": 5, "rate_limit_duration": td(seconds=1.5)},
        ValueError,
        "Job: rate_limit_duration must be a whole number of seconds, got 1.5s. The sliding-window",
    ),
    (
        {"rate_limit_max": 5, "rate_limit_duration": td(seconds=2**31)},
        ValueError,
        "Job: rate_limit_duration too large, got 2147483648s",
    ),
    (
        {"rate_limit_max": 5, "rate_limit_duration": td(minutes=1), "rate_limit_on_throttle": "discard"},
        TypeError,
        "RateLimitConflict",
    ),
    ({"exclusive": 1}, TypeError, "Job: exclusive must be a bool, got int"),
    ({"exclusive": "yes"}, TypeError, "Job: exclusive must be a bool, got str"),
]


@pytest.mark.parametrize("attributes, error, message", REFUSED)
def test_refused_declarations(tv, attributes, error, message):
    cls = job_class(**attributes)
    with pytest.raises(error, match=re.escape(message)) as raised:
        tv.register_job_class(cls)
    assert type(raised.value) is error
    assert isinstance(cls.tavrin, tavrin.Tavrin)  # set before the checks


def test_an_instance_is_not_a_class(tv):
    with pytest.raises(TypeError, match="^Expected a class, but got an instance$"):
        tv.register_job_class(ActiveJob())


def test_a_class_not_derived_from_active_job_is_refused_after_one_call(tv):
    calls = []

    class Plain:
        def __init__(self):
            calls.append(1)

    with pytest.raises(TypeError, match="^Job class must be a subclass of ActiveJob$"):
        tv.register_job_class(Plain)
    assert calls == [1]


def test_a_constructor_that_needs_arguments_fails_registration(tv):
    class NeedsArgument(ActiveJob):
        def __init__(self, value):
            pass

    with pytest.raises(TypeError, match="value"):
        tv.register_job(NeedsArgument)


def test_register_job_returns_the_class_and_binds_a_second_client(tv):
    @tv.register_job
    class Report(ActiveJob):
        pass

    assert isinstance(Report, type) and issubclass(Report, ActiveJob)
    assert isinstance(Report.tavrin, tavrin.Tavrin)
    assert Report.tavrin is not tv


def registered_line(capfd, cls):
    """The INFO line that shows what registration stored for `cls`."""
    start = f'Registered job: Runnable {{ class_name: "{cls.__qualname__}"'
    lines = [line for line in capfd.readouterr().out.splitlines() if start in line]
    assert len(lines) == 1
    return lines[0]


def test_a_plain_subclass_registers_with_the_defaults(tv, capfd):
    class Plain(ActiveJob):
        pass

    tv.register_job_class(Plain)
    line = registered_line(capfd, Plain)
    assert f"handler: Py({id(Plain):#x}), " in line
    assert (
        'queue_as: "default", priority: 0, retry_info: None, concurrency_limit: None, '
        "concurrency_duration: None, concurrency_on_conflict: Block, continuation_info: None, "
        "hooks: HookFlags { before_enqueue: false, around_enqueue: false, after_enqueue: false, "
        "before_perform: false, around_perform: false, after_perform: false, after_discard: false }, "
        "rate_limit_max: None, rate_limit_duration_seconds: None, rate_limit_on_throttle: Reschedule, "
        "exclusive: false }"
    ) in line
    assert tv._rate_limit_config_for("Plain") is None


@pytest.mark.parametrize(
    "attributes, shown",
    [
        ({"queue": "mail"}, 'queue_as: "mail"'),
        ({"queue_as": "bulk"}, 'queue_as: "bulk"'),
        ({"queue": lambda: "x"}, 'queue_as: "default"'),
        ({"queue": ""}, 'queue_as: ""'),
        ({"priority": -4}, "priority: -4"),
        ({"queue_with_priority": 9}, "priority: 9"),
        ({"concurrency_duration": 90, "concurrency_key": key}, "concurrency_duration: Some(90)"),
        ({"concurrency_duration": td(seconds=90), "concurrency_key": key}, "concurrency_duration: Some(90)"),
        ({"concurrency_limit": 3, "concurrency_key": key}, "concurrency_limit: Some(3)"),
        (
            {"concurrency_on_conflict": ConcurrencyConflict.Discard, "concurrency_key": key},
            "concurrency_on_conflict: Discard",
        ),
        ({"exclusive": True}, "exclusive: true"),
        ({"exclusive": None}, "exclusive: false"),
        ({"rate_limit_max": None}, "rate_limit_max: None"),
        (
            {"rate_limit_max": 10, "rate_limit_duration": td(minutes=1)},
            "rate_limit_max: Some(10), rate_limit_duration_seconds: Some(60), rate_limit_on_throttle: Reschedule",
        ),
        (
            {
                "rate_limit_max": 2,
                "rate_limit_duration": td(seconds=5),
                "rate_limit_on_throttle": RateLimitConflict.Discard,
            },
            "rate_limit_max: Some(2), rate_limit_duration_seconds: Some(5), rate_limit_on_throttle: Discard",
        ),
        ({"before_enqueue": lambda self: None}, "hooks: HookFlags { before_enqueue: true, around_enqueue: false"),
        ({"after_discard": lambda self, e: None}, "after_discard: true }"),
        ({"after_enqueue": print}, "after_enqueue: false"),  # a builtin is no hook written in Python
    ],
)
def test_accepted_declarations(tv, capfd, attributes, shown):
    cls = job_class(**attributes)
    tv.register_job_class(cls)
    assert shown in registered_line(capfd, cls)


def test_inherited_declarations_count(tv, capfd):
    class Base(ActiveJob):
        queue = "base"

        def before_enqueue(self):
            pass

    class Child(Base):
        pass

    tv.register_job_class(Child)
    line = registered_line(capfd, Child)
    assert 'queue_as: "base"' in line and "before_enqueue: true" in line


def test_rate_limit_config_follows_the_latest_registration(tv):
    limited = job_class(rate_limit_max=10, rate_limit_duration=td(minutes=1))
    tv.register_job_class(limited)
    assert tv._rate_limit_config_for("Job") == {
        "max": 10,
        "duration_seconds": 60,
        "on_throttle": RateLimitConflict.Reschedule,
    }
    assert list(tv._rate_limit_config_for("Job")) == ["max", "duration_seconds", "on_throttle"]
    assert tv._rate_limit_config_for("Job")["on_throttle"] is RateLimitConflict.Reschedule

    # A failed registration of the same name changes nothing.
    with pytest.raises(ValueError):
        tv.register_job_class(job_class(rate_limit_max=3))
    assert tv._rate_limit_config_for("Job")["max"] == 10

    tv.register_job_class(job_class())
    assert tv._rate_limit_config_for("Job") is None
    assert tv._rate_limit_config_for("Unknown") is None


def test_rate_limit_config_for_wants_a_str(tv):
    with pytest.raises(TypeError, match="'class_name'"):
        tv._rate_limit_config_for(5)


def test_registration_is_shared_by_the_client_copy(tv):
    cls = job_class(rate_limit_max=1, rate_limit_duration=td(seconds=1))
    tv.register_job_class(cls)
    assert cls.tavrin._rate_limit_config_for("Job")["max"] == 1


def test_method_signatures(tv):
    assert tavrin.Tavrin.register_job_class.__text_signature__ == "($self, job_class)"
    assert tavrin.Tavrin.register_job.__text_signature__ == "($self, job_class)"
    assert tavrin.Tavrin.perform_later.__text_signature__ == "($self, klass, *args, **kwargs)"
    assert tavrin.Tavrin.perform_all_later.__text_signature__ == "($self, descriptors)"
    assert tavrin.Tavrin._rate_limit_config_for.__doc__.startswith("Debug accessor — returns the rate limit config")
