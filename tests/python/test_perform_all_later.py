import datetime
import json

import pytest

import tavrin
from enqueue_checks import (
    BEYOND_THE_CALENDAR,
    about_the_longest_from_now,
    client_with,
    expiries,
    job_count,
    placement,
    stored_job,
)
from tavrin import ActiveJob

UTC = datetime.timezone.utc


class JobDescriptor:
    def __init__(self, job_class, args=(), kwargs=None, options=None):
        self.job_class = job_class
        self.args = args
        self.kwargs = {} if kwargs is None else kwargs
        self.options = {} if options is None else options


class Plain(ActiveJob):
    pass


class Mail(ActiveJob):
    queue = "mail"
    priority = 3


class ByArgument(ActiveJob):
    queue_as = lambda region, **kwargs: f"q-{region}"  # noqa: E731


class PerUser(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, user):
        return f"u{user}"


def utcnow():
    return datetime.datetime.now(UTC).replace(tzinfo=None)


def test_results_follow_the_input_order(client, database):
    descriptors = [JobDescriptor(Mail if i % 2 else Plain, (i,)) for i in range(25)]
    jobs = client.perform_all_later(descriptors)
    assert [type(job) for job in jobs] == [ActiveJob] * 25
    assert len({job.id for job in jobs}) == 25
    for i, job in enumerate(jobs):
        row = stored_job(database, job.id)
        assert row["arguments"]["arguments"] == [i]
        assert row["arguments"]["job_id"] == job.active_job_id
        assert (job.class_name, job.queue_name) == (("Mail", "mail") if i % 2 else ("Plain", "default"))
        assert job.created_at is not None and job.updated_at is not None


def test_the_concurrency_key_sees_the_keyword_arguments_without_the_options(client, database):
    client.register_job_class(PerUser)
    [job] = client.perform_all_later([JobDescriptor(PerUser, (), {"user": 1, "_queue": "x", "_priority": 9})])
    assert (job.concurrency_key, stored_job(database, job.id)["key"]) == ("PerUser/u1", "PerUser/u1")


def test_the_stored_document_has_the_seven_keys_only(client, database):
    [job] = client.perform_all_later([JobDescriptor(Mail, (1,), {"a": 1, "_queue": "x", "_priority": 9})])
    document = {
        "arguments": [1, {"_tavrin_kwargs": True, "a": 1}],
        "continuation": {},
        "job_class": "Mail",
        "job_id": job.active_job_id,
        "priority": 3,
        "queue_name": "mail",
        "resumptions": 0,
    }
    assert stored_job(database, job.id)["arguments"] == document
    assert job.arguments == json.dumps(document, separators=(",", ":"), sort_keys=True)
    assert (job.queue_name, job.priority) == ("mail", 3)  # private keywords have no effect here


def test_an_empty_list(client, database):
    assert client.perform_all_later([]) == []


def test_an_invalid_descriptor_stores_nothing(client, database):
    descriptors = [JobDescriptor(Plain, (i,)) for i in range(5)]
    descriptors[2].job_class = Plain()
    with pytest.raises(TypeError, match="^'Plain' object is not an instance of 'type'$"):
        client.perform_all_later(descriptors)
    assert job_count(database) == 0


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("job_class", None, "'None' is not an instance of 'type'"),
        ("args", [1], "'list' object is not an instance of 'tuple'"),
        ("kwargs", None, "'None' is not an instance of 'dict'"),
        ("options", [], "'list' object is not an instance of 'dict'"),
    ],
)
def test_descriptor_fields_of_the_wrong_type(client, database, field, value, message):
    descriptor = JobDescriptor(Plain)
    setattr(descriptor, field, value)
    with pytest.raises(TypeError) as raised:
        client.perform_all_later([descriptor])
    assert str(raised.value) == message


def test_descriptors_must_be_a_list(client):
    with pytest.raises(TypeError, match="^argument 'descriptors': 'tuple' object is not an instance of 'list'$"):
        client.perform_all_later((JobDescriptor(Plain),))


def test_a_descriptor_without_an_attribute(client, database):
    class Partial:
        job_class, args, kwargs = Plain, (), {}

    with pytest.raises(AttributeError):
        client.perform_all_later([JobDescriptor(Plain), Partial()])
    assert job_count(database) == 0


@pytest.mark.parametrize(
    "options, queue, priority",
    [
        ({"queue": "other", "priority": 7}, "other", 7),
        ({"queue": ""}, "", 3),
        ({"queue": 5, "priority": "high"}, "mail", 3),
        ({"priority": 2**31, "unknown": 1}, "mail", 3),
    ],
)
def test_options_override_queue_and_priority(client, database, options, queue, priority):
    [job] = client.perform_all_later([JobDescriptor(Mail, options=options)])
    assert (job.queue_name, job.priority) == (queue, priority)
    row = stored_job(database, job.id)
    assert (row["queue_name"], row["priority"]) == (queue, priority)
    assert (row["arguments"]["queue_name"], row["arguments"]["priority"]) == (queue, priority)


def test_a_queue_callable_gets_the_descriptor_arguments(client):
    [job] = client.perform_all_later([JobDescriptor(ByArgument, ("eu",), {"x": 1, "_queue": "no"})])
    assert job.queue_name == "q-eu"


def test_wait_until_and_wait(client, database):
    naive = datetime.datetime(2100, 1, 2, 3, 4, 5, 678000)
    aware = datetime.datetime(2100, 1, 2, 5, 4, 5, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
    before = utcnow()
    jobs = client.perform_all_later(
        [
            JobDescriptor(Plain, options={"wait_until": naive}),
            JobDescriptor(Plain, options={"wait_until": aware, "wait": "ignored"}),
            JobDescriptor(Plain, options={"wait_until": None, "wait": 30}),
            JobDescriptor(Plain, options={"wait": datetime.timedelta(seconds=30.25)}),
            JobDescriptor(Plain, options={"wait": 0}),
            JobDescriptor(Plain),
        ]
    )
    after = utcnow()
    assert jobs[0].scheduled_at == naive
    assert jobs[1].scheduled_at == datetime.datetime(2100, 1, 2, 3, 4, 5)
    assert before + datetime.timedelta(seconds=30) <= jobs[2].scheduled_at <= after + datetime.timedelta(seconds=30)
    assert datetime.timedelta(0) < jobs[3].scheduled_at - jobs[2].scheduled_at < datetime.timedelta(seconds=1)
    assert before <= jobs[5].scheduled_at <= after
    assert [placement(database, job.id) for job in jobs] == ["scheduled"] * 4 + ["ready"] * 2


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"wait": "soon"}, ValueError, "wait must be a number (seconds) or timedelta"),
        ({"wait_until": "tomorrow"}, AttributeError, "tzinfo"),
        ({"wait": 1e18}, ValueError, "wait out of range"),
    ],
)
def test_invalid_schedules(client, database, options, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        client.perform_all_later([JobDescriptor(Plain), JobDescriptor(Plain, options=options)])
    assert job_count(database) == 0


def test_concurrency_keys_route_each_job(client, database):
    client.register_job_class(PerUser)
    jobs = client.perform_all_later([JobDescriptor(PerUser, (user,)) for user in (1, 1, 2)])
    assert [job.concurrency_key for job in jobs] == ["PerUser/u1", "PerUser/u1", "PerUser/u2"]
    assert [placement(database, job.id) for job in jobs] == ["ready", "blocked", "ready"]


def test_a_period_past_the_calendar_is_held_at_the_longest_the_clock_counts(database, no_queue_file):
    # Held when the client is built, so no block can end past the calendar.
    with client_with(database, default_concurrency_control_period=BEYOND_THE_CALENDAR) as tv:
        tv.register_job_class(PerUser)
        jobs = tv.perform_all_later([JobDescriptor(PerUser, (1,)), JobDescriptor(PerUser, (1,))])
        assert [placement(database, job.id) for job in jobs] == ["ready", "blocked"]
        assert about_the_longest_from_now(expiries(database, "blocked_executions", "job_id", jobs[1].id))


def test_the_forced_queue_rewrites_rows_but_not_documents(database, no_queue_file):
    forced = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, force_override_queue="forced")
    try:
        forced.create_tables()
        [job] = forced.perform_all_later([JobDescriptor(Mail)])
    finally:
        forced.close()
    row = stored_job(database, job.id)
    assert (job.queue_name, row["queue_name"], row["arguments"]["queue_name"]) == ("forced", "forced", "mail")
