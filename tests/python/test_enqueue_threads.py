import random
import threading

import pytest

from enqueue_checks import job_count
from tavrin import ActiveJob


class JobDescriptor:
    def __init__(self, job_class, args):
        self.job_class, self.args, self.kwargs, self.options = job_class, args, {}, {}


class Keyed(ActiveJob):
    concurrency_limit = 1000

    def concurrency_key(self, worker, index):
        return f"w{worker}"


def run_threads(count, target):
    errors = []

    def guarded(worker):
        try:
            target(worker)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(worker,)) for worker in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads), "an enqueue thread hangs"
    assert errors == []


def test_threads_enqueue_at_once(client, database):
    client.register_job_class(Keyed)
    results = {}

    def enqueue(worker):
        singles = [client.perform_later(Keyed, worker, i).id for i in range(10)]
        bulk = client.perform_all_later([JobDescriptor(Keyed, (worker, i)) for i in range(10, 30)])
        results[worker] = (singles, [job.id for job in bulk], [job.concurrency_key for job in bulk])

    run_threads(8, enqueue)
    ids = [job_id for singles, bulk, _ in results.values() for job_id in singles + bulk]
    assert len(ids) == len(set(ids)) == 8 * 30 == job_count(database)
    for worker, (singles, bulk, keys) in results.items():
        assert singles == sorted(singles) and bulk == sorted(bulk)
        assert keys == [f"Keyed/w{worker}"] * 20


def test_registration_while_other_threads_enqueue(client, database):
    stop = threading.Event()

    def register():
        while not stop.is_set():
            client.register_job_class(Keyed)

    registrar = threading.Thread(target=register)
    client.register_job_class(Keyed)
    registrar.start()
    try:
        run_threads(4, lambda worker: [client.perform_later(Keyed, worker, i) for i in range(20)])
    finally:
        stop.set()
        registrar.join(timeout=60)
    assert not registrar.is_alive()
    assert job_count(database) == 80


class SharedKeys(ActiveJob):
    concurrency_limit = 1000

    def concurrency_key(self, key):
        return f"k{key}"


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_bulk_enqueues_of_shared_keys_in_any_order_all_succeed(client, database):
    client.register_job_class(SharedKeys)
    keys, calls = 20, 10

    def enqueue(worker):
        shuffled = list(range(keys))
        order = random.Random(worker)
        for _ in range(calls):
            order.shuffle(shuffled)
            client.perform_all_later([JobDescriptor(SharedKeys, (key,)) for key in shuffled])

    run_threads(4, enqueue)
    assert job_count(database) == 4 * calls * keys
    values = database.query(f"SELECT value FROM {database.prefix}_semaphores")
    assert values == [[str(1000 - 4 * calls)]] * keys
