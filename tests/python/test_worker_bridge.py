"""Jobs end to end through the worker bridge, on every backend: drain_one,
drain_batch, pick_job with the roles started, bind_queue, and what is done
with a claim whose hand-over fails."""

import asyncio
import datetime
import queue
import sys
import threading
import time

import pytest

from enqueue_checks import client_with
from execution_checks import serve
from tavrin import ActiveJob, RetryStrategy

NO_JOB = "No ready job to claim: Database error: Custom Error: No job found"


class Ran:
    """What the test jobs did, from any thread."""

    lock = threading.Lock()
    calls = []
    event = threading.Event()

    @classmethod
    def note(cls, *call):
        with cls.lock:
            cls.calls.append((time.time(), *call))
        cls.event.set()

    @classmethod
    def reset(cls):
        with cls.lock:
            cls.calls.clear()
        cls.event.clear()

    @classmethod
    def wait_for(cls, count, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with cls.lock:
                if len(cls.calls) >= count:
                    return list(cls.calls)
            time.sleep(0.02)
        raise AssertionError(f"{len(cls.calls)} of {count} jobs ran: {cls.calls}")


@pytest.fixture(autouse=True)
def fresh_record():
    Ran.reset()
    yield


class Greet(ActiveJob):
    def perform(self, name):
        Ran.note("greet", name)


class Flaky(ActiveJob):
    retry_on = [RetryStrategy(ValueError, datetime.timedelta(0), 2, None)]

    def perform(self):
        Ran.note("flaky")
        raise ValueError("always")


def execution_rows(database, kind, job_id):
    return database.query(f"SELECT job_id FROM {database.prefix}_{kind}_executions WHERE job_id = {job_id}")


def finished_at(database, job_id):
    return database.query(f"SELECT finished_at FROM {database.prefix}_jobs WHERE id = {job_id}")[0][0]


def test_enqueued_job_runs_and_is_stored_finished(database, no_queue_file):
    with client_with(database) as tv:
        tv.register_job_class(Greet)
        job = Greet.perform_later("ada")
        execution = tv.drain_one()
        assert tv.in_flight_count() == 1  # held for the thread it was handed to
        execution.perform()
        assert [call[1:] for call in Ran.calls] == [("greet", "ada")]
        assert finished_at(database, job.id) not in ("", "NULL")
        assert execution_rows(database, "claimed", job.id) == []
        with pytest.raises(RuntimeError, match="^" + NO_JOB + "$"):
            tv.drain_one()


def test_failing_job_is_retried_then_failed(database, no_queue_file):
    with client_with(database, dispatcher_polling_interval=0.1) as tv:
        tv.register_job_class(Flaky)
        Flaky.perform_later()
        tv.drain_one().perform()
        # The retry is scheduled; the dispatcher makes it ready, then the attempts are spent.
        tv.spawn_dispatcher()
        retried = None
        deadline = time.monotonic() + 30
        while retried is None and time.monotonic() < deadline:
            try:
                retried = tv.drain_one()
            except RuntimeError:
                time.sleep(0.05)
        retried.perform()
        assert len(Ran.calls) == 2
        failed = database.query(f"SELECT job_id FROM {database.prefix}_failed_executions")
        assert len(failed) == 1
        with pytest.raises(RuntimeError, match=NO_JOB):
            tv.drain_one()


def test_drain_batch_claims_up_to_its_size(database, no_queue_file):
    with client_with(database) as tv:
        tv.register_job_class(Greet)
        for name in ("a", "b", "c"):
            Greet.perform_later(name)
        batch = tv.drain_batch(2)
        assert len(batch) == 2
        assert tv.in_flight_count() == 2  # handed out until performed
        for execution in batch:
            execution.perform()
        assert tv.in_flight_count() == 0
        rest = tv.drain_batch(batch_size=5)  # held: a batch dropped unrun goes back to ready
        assert len(rest) == 1
        assert tv.drain_batch(5) == []
        with pytest.raises(OverflowError, match="batch_size"):
            tv.drain_batch(-1)


@pytest.mark.parametrize("drain", [lambda tv: tv.drain_one(), lambda tv: tv.drain_batch(3)])
def test_unregistered_class_goes_back_to_ready(database, no_queue_file, drain):
    """A claim whose job cannot be handed over is not left stranded."""
    with client_with(database) as tv:
        tv.register_job_class(Greet)
        job = Greet.perform_later("x")

    with client_with(database) as other:
        with pytest.raises(RuntimeError, match="^Job handler not found: Job class not registered: Greet$"):
            drain(other)
        assert execution_rows(database, "claimed", job.id) == []
        assert execution_rows(database, "ready", job.id) == [[str(job.id)]]
        assert other.in_flight_count() == 0


def test_spawned_roles_run_a_delayed_job_after_its_time(database, no_queue_file):
    with client_with(database, dispatcher_polling_interval=0.1, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Greet)
        due = time.time() + 1.0
        Greet.perform_later("later", _scheduled_at=due)
        Greet.perform_later("now")
        tv.spawn_all()
        threads = serve(tv, 2)
        ran_at = {name: at for at, _, name in Ran.wait_for(2)}
        # Only the delayed one waits for its time; on a busy machine the other may still be waiting
        # for a thread then, so their order is not fixed.
        assert sorted(ran_at) == ["later", "now"]
        assert ran_at["later"] >= due
    for thread in threads:
        thread.join(5)
        assert not thread.is_alive()


def test_pick_job_after_close_raises_shutting_down(database, no_queue_file):
    with client_with(database) as tv:
        pass
    with pytest.raises(RuntimeError, match="^Failed to pick job: Runtime error: shutting down$"):
        tv.pick_job()


def waiting_in_pick_job(tv, count):
    """`count` threads inside tv.pick_job(), and the queue their outcomes go to: "a job" or the error's text."""
    outcomes = queue.Queue()

    def wait_for_a_job():
        try:
            tv.pick_job()
            outcomes.put("a job")
        except RuntimeError as error:
            outcomes.put(str(error))

    def all_inside():
        # Blocked in the native call, a thread's innermost Python frame is the caller's.
        frames = sys._current_frames()
        return all(thread.ident in frames and frames[thread.ident].f_code is wait_for_a_job.__code__ for thread in threads)

    threads = [threading.Thread(target=wait_for_a_job, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + 30
    while not all_inside() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert all_inside()
    return threads, outcomes


def ended(threads, outcomes):
    """The outcomes of `threads`, each given a shared minute to end."""
    deadline = time.monotonic() + 60
    for thread in threads:
        thread.join(max(deadline - time.monotonic(), 0))
    assert [thread.is_alive() for thread in threads] == [False] * len(threads)
    return [outcomes.get_nowait() for _ in threads]


SHUTTING_DOWN = "Failed to pick job: Runtime error: shutting down"
NO_LOOP_WARNING = "pick_job() waits for a job, but no worker loop runs here"


@pytest.mark.parametrize("claim_loop", [False, True])
def test_close_releases_every_waiting_pick_job(database, no_queue_file, claim_loop):
    with client_with(database) as tv:
        if claim_loop:
            tv.spawn_all()
        threads, outcomes = waiting_in_pick_job(tv, 8)
    assert ended(threads, outcomes) == [SHUTTING_DOWN] * 8


@pytest.mark.parametrize("start, warned", [(None, True), ("spawn_all", False), ("spawn_job_claim_poller", False)])
def test_pick_job_warns_only_where_no_claim_loop_was_started(database, no_queue_file, output, start, warned):
    with client_with(database) as tv:
        if start:
            getattr(tv, start)()
        threads, outcomes = waiting_in_pick_job(tv, 1)
    assert ended(threads, outcomes) == [SHUTTING_DOWN]
    assert (NO_LOOP_WARNING in output.text()) == warned


def test_spawn_all_refuses_to_start_without_tables(database, no_queue_file, caplog):
    import tavrin

    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix)
    started = []
    tv.on_start(lambda: started.append(True))
    try:
        with pytest.raises(
            RuntimeError,
            match=r"^Database tables not found\. Run create_tables\(\) or set create_tables=True before starting\.$",
        ):
            tv.spawn_all()
        assert started == [True]
    finally:
        tv.close()


def test_bind_queue_with_a_thread_queue(database, no_queue_file):
    with client_with(database, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Greet)
        jobs = queue.Queue()
        tv.bind_queue(jobs)
        tv.spawn_job_claim_poller()
        Greet.perform_later("q")
        jobs.get(timeout=10).perform()
        assert [call[1:] for call in Ran.calls] == [("greet", "q")]


def test_bind_queue_with_an_asyncio_queue(database, no_queue_file):
    async def main(tv):
        jobs = asyncio.Queue()
        tv.bind_queue(jobs)  # from the loop's own thread: items come through its call_soon_threadsafe
        tv.spawn_job_claim_poller()
        Greet.perform_later("aq")
        # Woken by the put, not by a timeout: a put from a foreign thread would leave this waiting.
        execution = await asyncio.wait_for(jobs.get(), 10)
        await asyncio.to_thread(execution.perform)

    with client_with(database, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Greet)
        asyncio.run(main(tv))
        assert [call[1:] for call in Ran.calls] == [("greet", "aq")]


def test_bind_queue_refused_put_returns_the_claim_to_ready(database, no_queue_file):
    with client_with(database, worker_polling_interval=0.05) as tv:
        tv.register_job_class(Greet)
        full = queue.Queue(maxsize=1)
        full.put("occupied")
        tv.bind_queue(full)
        tv.spawn_job_claim_poller()
        job = Greet.perform_later("refused")
        deadline = time.monotonic() + 30
        # Refused, given back, claimed again: it keeps moving, never stranded.
        while time.monotonic() < deadline and not execution_rows(database, "ready", job.id):
            time.sleep(0.02)
        full.get()
        full.get(timeout=30).perform()
        assert [call[1:] for call in Ran.calls] == [("greet", "refused")]
