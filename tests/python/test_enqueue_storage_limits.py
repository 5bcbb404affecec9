"""Values a database cannot store as given are refused before anything is stored, with a message that says why."""

import pytest

from enqueue_checks import job_count, stored_job
from tavrin import ActiveJob

NUL_REFUSED = 'Error: InvalidArgument("{} contains U+0000 (NUL), which PostgreSQL cannot store")'


class ByKey(ActiveJob):
    concurrency_limit = 5

    def concurrency_key(self, key, *rest, **options):
        return key


@pytest.fixture
def keyed(client):
    """The test's client, with ByKey registered so that its keys apply."""
    client.register_job_class(ByKey)
    return client


class JobDescriptor:
    def __init__(self, job_class, args=(), options=None):
        self.job_class, self.args, self.kwargs, self.options = job_class, args, {}, options or {}


def enqueue_single(client, args, queue):
    return client.perform_later(ByKey, *args, _queue=queue)


def enqueue_bulk(client, args, queue):
    [job] = client.perform_all_later(
        [JobDescriptor(ByKey, ("k",)), JobDescriptor(ByKey, args, {"queue": queue})]
    )[1:]
    return job


NUL_CASES = [
    pytest.param(("k\x00a",), "default", "concurrency key", id="key"),
    pytest.param(("k",), "q\x00a", "queue name", id="queue"),
]


@pytest.mark.parametrize("enqueue", [enqueue_single, enqueue_bulk])
@pytest.mark.parametrize("args, queue, field", NUL_CASES)
@pytest.mark.parametrize("database", ["postgres"], indirect=True)
def test_postgres_refuses_a_nul_in_a_key_or_queue(keyed, database, enqueue, args, queue, field):
    with pytest.raises(ValueError) as raised:
        enqueue(keyed, args, queue)
    assert str(raised.value) == NUL_REFUSED.format(field)
    assert job_count(database) == 0


@pytest.mark.parametrize("enqueue", [enqueue_single, enqueue_bulk])
@pytest.mark.parametrize("database", ["postgres"], indirect=True)
def test_a_nul_inside_the_arguments_is_stored(keyed, database, enqueue):
    job = enqueue(keyed, ("k", "a\x00b"), "default")
    stored = stored_job(database, job.id)["arguments"]
    # A single enqueue stores the job's document inside one of its own.
    document = stored["arguments"] if "provider_job_id" in stored else stored
    assert document["arguments"] == ["k", "a\x00b"]


@pytest.mark.parametrize("enqueue", [enqueue_single, enqueue_bulk])
@pytest.mark.parametrize("database", ["mysql", "sqlite"], indirect=True)
def test_other_databases_keep_a_nul_whole(keyed, database, enqueue):
    jobs = [enqueue(keyed, (f"k\x00{tail}",), f"q\x00{tail}") for tail in "ab"]
    assert [(job.concurrency_key, job.queue_name) for job in jobs] == [
        ("ByKey/k\x00a", "q\x00a"),
        ("ByKey/k\x00b", "q\x00b"),
    ]
    # Two keys and two queues, none cut at the NUL.
    key = "`key`" if database.backend == "mysql" else '"key"'
    keys = database.query(f"SELECT COUNT(*) FROM {database.prefix}_semaphores WHERE {key} <> 'ByKey/k'")
    queues = database.query(f"SELECT COUNT(DISTINCT queue_name) FROM {database.prefix}_jobs WHERE queue_name NOT IN ('q', 'default')")
    assert (keys, queues) == ([["2"]], [["2"]])


def max_allowed_packet(database):
    return int(database.query("SELECT @@max_allowed_packet")[0][0])


@pytest.mark.parametrize("database", ["mysql"], indirect=True)
def test_a_job_beyond_the_packet_limit_names_the_limit_every_time(keyed, database):
    limit = max_allowed_packet(database)
    huge = "x" * limit
    message = rf"^Error: Transaction\(\"Statement of \d+ bytes does not fit the server's max_allowed_packet \({limit} bytes\)\"\)$"
    for _ in range(3):
        with pytest.raises(RuntimeError, match=message):
            keyed.perform_later(ByKey, "k", huge)
        with pytest.raises(RuntimeError, match=message):
            keyed.perform_all_later([JobDescriptor(ByKey, ("k", huge))])
    assert job_count(database) == 0
    # Nothing was sent: the connections are as good as before.
    assert keyed.perform_later(ByKey, "k", "x" * (limit // 2)).id is not None
