"""Clients that their registered classes or handlers refer to, and policy objects
in reference cycles, are freed by the garbage collector; a client's runtime
threads end with it, or at close() whatever still refers to it."""

import gc
import os
import time
import weakref

import pytest

from tavrin import ActiveJob, ConcurrencyStrategy, DiscardStrategy, RescueStrategy, RetryStrategy, Tavrin


def thread_count():
    return len(os.listdir("/proc/self/task"))


def steady_thread_count():
    """The thread count once threads of earlier tests have ended: the same for half a second."""
    deadline = time.monotonic() + 5
    count = thread_count()
    while time.monotonic() < deadline:
        time.sleep(0.5)
        if thread_count() == count:
            break
        count = thread_count()
    return count


def settled_thread_count(expected):
    """The thread count once it reached `expected`, or after thirty seconds."""
    deadline = time.monotonic() + 30
    while thread_count() != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return thread_count()


def registers_a_class(client):
    @client.register_job
    class Job(ActiveJob):
        pass


def start_handler_refers_to_it(client):
    client.on_start(lambda: client.ping())


def stop_and_shutdown_handlers_refer_to_it(client):
    client.on_stop(lambda: client)
    client.on_shutdown(lambda: client)


CYCLES = [registers_a_class, start_handler_refers_to_it, stop_and_shutdown_handlers_refer_to_it]


def clients_in_cycles(database, make_cycle, count, close):
    gc.collect()
    gc.collect()
    baseline = steady_thread_count()
    for _ in range(count):
        client = Tavrin(database.url, table_name_prefix=database.prefix)
        make_cycle(client)
        if close:
            client.close()
    assert thread_count() == baseline + (0 if close else 16 * count)
    del client
    gc.collect()
    return baseline


@pytest.mark.parametrize("close", [True, False], ids=["closed", "open"])
@pytest.mark.parametrize("make_cycle", CYCLES)
@pytest.mark.parametrize("database", ["sqlite"], indirect=True)
def test_a_client_in_a_cycle_ends_its_threads(database, no_queue_file, make_cycle, close):
    baseline = clients_in_cycles(database, make_cycle, 3, close)
    assert settled_thread_count(baseline) == baseline


@pytest.mark.parametrize("database", ["postgres", "mysql"], indirect=True)
def test_a_client_in_a_cycle_ends_its_threads_on_server_databases(database, no_queue_file):
    baseline = clients_in_cycles(database, registers_a_class, 2, close=True)
    assert settled_thread_count(baseline) == baseline


@pytest.mark.parametrize("database", ["sqlite"], indirect=True)
def test_close_ends_the_threads_of_a_client_its_class_and_handler_refer_to(database, no_queue_file):
    # The class holds a copy of the client: the collector cannot free the pair.
    def both_refer_to_it(client):
        registers_a_class(client)
        start_handler_refers_to_it(client)

    baseline = clients_in_cycles(database, both_refer_to_it, 5, close=True)
    assert thread_count() == baseline


@pytest.mark.parametrize("database", ["sqlite"], indirect=True)
def test_a_copy_that_is_still_used_keeps_the_client(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)

    @client.register_job
    class Job(ActiveJob):
        pass

    client.on_start(lambda: client)
    del client
    gc.collect()
    # The class's client shares everything with the deleted one.
    assert Job.tavrin.ping() is True
    assert Job.tavrin._rate_limit_config_for("Job") is None
    Job.tavrin.invoke_start_handlers()


def test_policy_objects_in_cycles_are_freed():
    class Marker:
        pass

    strategies = [
        lambda handler: RetryStrategy(ValueError, None, None, handler),
        lambda handler: DiscardStrategy(ValueError, handler),
        lambda handler: RescueStrategy(ValueError, handler),
        lambda handler: ConcurrencyStrategy(handler, None, None),
    ]
    for make in strategies:
        marker = Marker()
        alive = weakref.ref(marker)
        holder = []

        def handler(*args, holder=holder, marker=marker):
            return holder, marker

        holder.append(make(handler))
        assert gc.is_tracked(holder[0])
        del holder, handler, marker
        gc.collect()
        assert alive() is None
