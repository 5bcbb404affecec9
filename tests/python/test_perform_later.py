import datetime
import json
import re
import time
import types

import pytest

import tavrin
from enqueue_checks import (
    BEYOND_THE_CALENDAR,
    about_the_longest_from_now,
    client_with,
    drop_semaphores_table,
    expiries,
    job_count,
    placement,
    stored_job,
)
from tavrin import AbortEnqueue, ActiveJob


class Plain(ActiveJob):
    pass


class Mail(ActiveJob):
    queue = "mail"
    priority = 3


def picked_queue(*args, **kwargs):
    Picked.seen.append((args, kwargs))
    return "picked"


class Picked(ActiveJob):
    seen = []
    queue_as = picked_queue


class EmptyPick(ActiveJob):
    queue_as = lambda *args, **kwargs: ""  # noqa: E731


class EmptyQueue(ActiveJob):
    queue = ""


class Spelled(ActiveJob):
    queue_as = "bulk"
    queue_with_priority = -2


class PerUser(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, user, **kwargs):
        return f"u{user}"


@pytest.mark.parametrize(
    "cls, args, queue, priority",
    [
        (Plain, (), "default", 0),
        (Mail, (), "mail", 3),
        (Spelled, (), "bulk", -2),
        (EmptyPick, (), "default", 0),
        (EmptyQueue, (), "", 0),
        (Mail, ({"_queue": "other"},), "mail", 3),  # a dict argument is data, not an option
    ],
)
def test_queue_and_priority_come_from_the_class(client, database, cls, args, queue, priority):
    job = client.perform_later(cls, *args)
    assert (job.queue_name, job.priority) == (queue, priority)
    row = stored_job(database, job.id)
    assert (row["queue_name"], row["priority"]) == (queue, priority)


class Keyed(ActiveJob):
    seen = []

    def concurrency_key(self, *args, **kwargs):
        Keyed.seen.append((args, kwargs))
        return "k"


class StrictKey(ActiveJob):
    def concurrency_key(self, user):
        return f"u{user}"


@pytest.mark.parametrize("cls, queue, key", [(Picked, "picked", None), (Keyed, "default", "Keyed/k")])
def test_the_class_callables_see_the_call_without_the_options(client, cls, queue, key):
    client.register_job_class(cls)
    cls.seen.clear()
    job = client.perform_later(cls, 1, "x", a=2, _priority=4, _scheduled_at=0)
    assert cls.seen == [((1, "x"), {"a": 2})]
    assert (job.queue_name, job.priority, job.concurrency_key) == (queue, 4, key)


@pytest.mark.parametrize("options", [{"_queue": "q"}, {"_priority": 4}, {"_scheduled_at": 0}])
def test_a_concurrency_key_without_keyword_parameters_takes_the_options(client, database, options):
    client.register_job_class(StrictKey)
    job = client.perform_later(StrictKey, 1, **options)
    assert (job.concurrency_key, stored_job(database, job.id)["key"]) == ("StrictKey/u1", "StrictKey/u1")


@pytest.mark.parametrize(
    "options, queue, priority",
    [
        ({"_queue": "urgent"}, "urgent", 3),
        ({"_queue": ""}, "", 3),
        ({"_priority": -7}, "mail", -7),
        ({"_queue": "urgent", "_priority": 1}, "urgent", 1),
        ({"_queue": 5, "_priority": "5"}, "mail", 3),  # other types change nothing
        ({"_priority": 2**31}, "mail", 3),
    ],
)
def test_private_options_steer_one_call(client, database, options, queue, priority):
    job = client.perform_later(Mail, 1, **options)
    assert (job.queue_name, job.priority) == (queue, priority)
    row = stored_job(database, job.id)
    assert (row["queue_name"], row["priority"]) == (queue, priority)
    document = row["arguments"]["arguments"]
    assert (document["queue_name"], document["priority"]) == ("mail", 3)  # as the class resolved them
    assert document["arguments"] == [1]


def test_scheduled_at_in_the_future_schedules_the_job(client, database):
    due = time.time() + 3600
    job = client.perform_later(Plain, _scheduled_at=due)
    expected = datetime.datetime.fromtimestamp(due, datetime.timezone.utc).replace(tzinfo=None)
    assert abs(job.scheduled_at - expected) < datetime.timedelta(milliseconds=1)
    assert placement(database, job.id) == "scheduled"


def test_scheduled_at_zero_is_in_the_past(client, database):
    job = client.perform_later(Plain, _scheduled_at=0)
    assert job.scheduled_at == datetime.datetime(1970, 1, 1)
    assert placement(database, job.id) == "ready"


def test_scheduled_at_of_another_type_is_ignored(client, database):
    job = client.perform_later(Plain, _scheduled_at="soon")
    assert placement(database, job.id) == "ready"


def test_a_datetime_scheduled_at_fails_the_json_conversion(client, database):
    with pytest.raises(TypeError, match="^Unsupported Python type$"):
        client.perform_later(Plain, _scheduled_at=datetime.datetime.now())
    assert job_count(database) == 0


def test_the_forced_queue_wins(database, no_queue_file):
    forced = tavrin.Tavrin(database.url, table_name_prefix=database.prefix, force_override_queue="forced")
    try:
        forced.create_tables()
        job = forced.perform_later(Mail, _queue="mine")
    finally:
        forced.close()
    assert job.queue_name == "forced"
    row = stored_job(database, job.id)
    assert row["queue_name"] == "forced"
    assert row["arguments"]["arguments"]["queue_name"] == "mail"


def test_the_stored_arguments_document(client, database):
    job = client.perform_later(Mail, 1, "two", [3.5, None], a={"y": 1, "x": True}, _priority=9)
    row = stored_job(database, job.id)
    document = {
        "arguments": [1, "two", [3.5, None], {"_tavrin_kwargs": True, "a": {"x": True, "y": 1}}],
        "continuation": {},
        "job_class": "Mail",
        "job_id": job.active_job_id,
        "priority": 3,
        "queue_name": "mail",
        "resumptions": 0,
    }
    assert json.loads(job.arguments) == document
    assert job.arguments == json.dumps(document, separators=(",", ":"), sort_keys=True)
    stored = row["arguments"]
    assert stored["arguments"] == document
    assert stored["job_class"] == "Mail" and stored["queue_name"] == "mail" and stored["priority"] == 9
    assert stored["job_id"] == stored["provider_job_id"] == job.active_job_id
    assert (stored["executions"], stored["exception_executions"], stored["locale"], stored["timezone"]) == (
        0,
        {},
        "en",
        "UTC",
    )
    assert re.fullmatch(r"[a-z0-9]{12}", job.active_job_id)


def test_only_private_keywords_leave_no_keyword_object(client, database):
    job = client.perform_later(Mail, _queue="q", _priority=1)
    assert stored_job(database, job.id)["arguments"]["arguments"]["arguments"] == []


def test_the_result_is_a_plain_active_job(client):
    job = client.perform_later(Mail)
    assert type(job) is ActiveJob
    assert isinstance(job.id, int)
    assert (job.class_name, job.executions, job.finished_at) == ("Mail", 0, None)


def test_klass_must_be_a_class(client):
    with pytest.raises(TypeError, match=r"^argument 'klass': 'int' object is not an instance of 'type'$"):
        client.perform_later(5)


def test_instances_must_be_active_jobs(client, database):
    class NotAJob:
        pass

    with pytest.raises(TypeError, match="ActiveJob"):
        client.perform_later(NotAJob)
    assert job_count(database) == 0


def test_the_class_method_finds_its_client(client, database):
    class Registered(ActiveJob):
        pass

    client.register_job_class(Registered)
    assert stored_job(database, Registered.perform_later(1).id)["arguments"]["arguments"]["arguments"] == [1]
    assert stored_job(database, Registered.perform_later(None, 1).id)["arguments"]["arguments"]["arguments"] == [
        None,
        1,
    ]
    # A client as first argument is used, not stored.
    assert Plain.perform_later(client, 2).class_name == "Plain"


def test_the_class_method_without_a_client_names_the_class():
    class Loose(ActiveJob):
        pass

    name = Loose.__qualname__
    message = (
        f"{name} is not registered with a Tavrin instance. Use @tv.register_job, tv.register_job_class({name}), "
        "or tv.discover_jobs(...) — or pass the Tavrin instance as the first argument to perform_later."
    )
    with pytest.raises(TypeError) as raised:
        Loose.perform_later(1)
    assert str(raised.value) == message


class PerUserDone(PerUser):
    def perform(self, user):
        pass


def test_a_period_past_the_calendar_is_held_at_the_longest_the_clock_counts(database, no_queue_file):
    # Held when the client is built, so no block or queue slot can end past the calendar.
    with client_with(
        database, default_concurrency_control_period=BEYOND_THE_CALENDAR, experimental_queue_concurrency={"default": 1}
    ) as tv:
        tv.register_job_class(PerUserDone)
        first, second = tv.perform_later(PerUserDone, 1), tv.perform_later(PerUserDone, 1)
        assert [placement(database, job.id) for job in (first, second)] == ["ready", "blocked"]
        assert about_the_longest_from_now(expiries(database, "blocked_executions", "job_id", second.id))
        tv.drain_one().perform()
        assert placement(database, second.id) == "ready"
        assert about_the_longest_from_now(expiries(database, "semaphores", "key", "queue:default"))


def test_concurrency_keys_block_over_the_limit(client, database):
    client.register_job_class(PerUser)
    first = client.perform_later(PerUser, 1)
    second = client.perform_later(PerUser, 1)
    other = client.perform_later(PerUser, 2)
    assert (first.concurrency_key, other.concurrency_key) == ("PerUser/u1", "PerUser/u2")
    assert [placement(database, job.id) for job in (first, second, other)] == ["ready", "blocked", "ready"]
    assert stored_job(database, second.id)["key"] == "PerUser/u1"


class Grouped(PerUser):
    concurrency_group = "billing"


class NoKey(ActiveJob):
    def concurrency_key(self, result):
        return result


class NoGroup(NoKey):
    concurrency_group = None


class Unprintable(Exception):
    def __str__(self):
        raise ValueError("no text")


class UnprintableKey(ActiveJob):
    def concurrency_key(self):
        raise Unprintable()


@pytest.mark.parametrize(
    "cls, args, key",
    [
        (Grouped, (1,), "billing/u1"),
        (NoKey, (None,), "NoKey"),
        (NoKey, ("",), "NoKey"),
        (NoKey, ("x/y",), "NoKey/x/y"),
    ],
)
def test_the_concurrency_key_and_its_group(client, cls, args, key):
    client.register_job_class(cls)
    job = client.perform_later(cls, *args)
    assert (job.concurrency_key, job.id is not None) == (key, True)


@pytest.mark.parametrize(
    "cls, args, detail",
    [
        (NoKey, (5,), "TypeError: 'int' object is not an instance of 'str'"),
        (NoGroup, ("x",), "TypeError: 'NoneType' object is not an instance of 'str'"),
        (NoKey, (), "TypeError: "),
        (UnprintableKey, (), "Unprintable: <exception str() failed>"),
    ],
)
def test_a_concurrency_key_that_cannot_be_made_fails_the_call(client, database, cls, args, detail):
    client.register_job_class(cls)
    with pytest.raises(RuntimeError, match="^Failed to get concurrency info: ") as raised:
        client.perform_later(cls, *args)
    assert "get_concurrency_constraint: " + detail in str(raised.value)
    assert job_count(database) == 0


def test_an_unregistered_class_gets_no_key_and_no_hooks(client, database):
    events = []

    class Unregistered(PerUser):
        def before_enqueue(self):
            events.append("before")

    job = client.perform_later(Unregistered, 1)
    assert (events, job.concurrency_key, stored_job(database, job.id)["key"]) == ([], None, None)


def test_a_failing_concurrency_key_fails_the_call(client, database):
    class BadKey(ActiveJob):
        concurrency_limit = 1

        def concurrency_key(self, *args):
            raise ValueError("bad key")

    client.register_job_class(BadKey)
    with pytest.raises(RuntimeError, match="^Failed to get concurrency info: .*ValueError: bad key"):
        client.perform_later(BadKey)
    assert job_count(database) == 0


class SelfEnqueuing(ActiveJob):
    """Its key enqueues the class again, `depth` levels down (None: without end), then fails."""

    def concurrency_key(self, depth, bulk):
        if depth != 0:
            enqueue_self(SelfEnqueuing.tavrin, None if depth is None else depth - 1, bulk)
        raise ValueError('the "innermost" key')


def enqueue_self(client, depth, bulk):
    if bulk:
        job = types.SimpleNamespace(job_class=SelfEnqueuing, args=(depth, True), kwargs={}, options={})
        return client.perform_all_later([job])
    return SelfEnqueuing.perform_later(client, depth, False)


@pytest.mark.parametrize("bulk", [False, True], ids=["single", "bulk"])
def test_a_key_that_enqueues_its_own_class_ends_in_recursion_error(client, database, bulk):
    client.register_job_class(SelfEnqueuing)
    with pytest.raises(RecursionError):
        enqueue_self(client, None, bulk)
    assert job_count(database) == 0


@pytest.mark.parametrize("bulk", [False, True], ids=["single", "bulk"])
def test_errors_wrapped_at_every_level_stay_bounded(client, bulk):
    # Each level quotes and escapes the one below: unbounded, 16 levels make half a megabyte.
    client.register_job_class(SelfEnqueuing)
    messages = []
    for depth in (0, 8, 16):
        with pytest.raises(RuntimeError, match="^Failed to get concurrency info: ") as raised:
            enqueue_self(client, depth, bulk)
        messages.append(str(raised.value))
    assert messages[0].endswith('ValueError: the \\"innermost\\" key")')
    assert len(messages[1]) < 3000 and len(messages[2]) < 3000


def test_a_database_failure_is_a_runtime_error(client, database):
    client.register_job_class(PerUser)
    drop_semaphores_table(database)
    with pytest.raises(RuntimeError, match=r"^Error: (Transaction|Database)"):
        client.perform_later(PerUser, 1)
    assert job_count(database) == 0
