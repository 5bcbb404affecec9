import re

import pytest

from enqueue_checks import drop_semaphores_table, job_count, stored_job
from tavrin import AbortEnqueue, ActiveJob


class Traced(ActiveJob):
    """Records each hook with what the job looked like then."""

    events = []

    def snapshot(self, hook):
        Traced.events.append((hook, self.id, self.queue_name, self.priority, self.active_job_id, self.arguments))

    def before_enqueue(self):
        self.snapshot("before")

    def around_enqueue(self):
        self.snapshot("around-start")
        yield
        self.snapshot("around-end")

    def after_enqueue(self):
        self.snapshot("after")


@pytest.fixture
def traced(client):
    Traced.events = []
    client.register_job_class(Traced)
    return Traced


def test_hooks_run_in_order_and_see_the_final_job(client, database, traced):
    job = client.perform_later(traced, 1, _queue="late", _priority=8)
    seen = [hook for hook, *_ in Traced.events]
    assert seen == ["before", "around-start", "around-end", "after"]
    for hook, job_id, queue, priority, active_job_id, arguments in Traced.events:
        assert (queue, priority, active_job_id, arguments) == ("late", 8, job.active_job_id, job.arguments)
        assert job_id == (job.id if hook == "after" else None)
    assert stored_job(database, job.id)["queue_name"] == "late"


def test_abort_enqueue_in_before_enqueue_stores_nothing(client, database, capfd, traced):
    class Vetoed(Traced):
        def before_enqueue(self):
            super().before_enqueue()
            raise AbortEnqueue("not now")

    client.register_job_class(Vetoed)
    job = client.perform_later(Vetoed)
    assert job.id is None and type(job) is ActiveJob
    assert [hook for hook, *_ in Traced.events] == ["before"]
    assert job_count(database) == 0
    assert f"Job `{Vetoed.__qualname__}' skipped due to before_enqueue hook" in capfd.readouterr().out


def test_a_subclass_of_abort_enqueue_aborts_too(client, database):
    class Veto(AbortEnqueue):
        pass

    class Vetoed(ActiveJob):
        def before_enqueue(self):
            raise Veto()

    client.register_job_class(Vetoed)
    assert client.perform_later(Vetoed).id is None
    assert job_count(database) == 0


def test_other_errors_of_before_enqueue_fail_the_call(client, database):
    class Failing(ActiveJob):
        def before_enqueue(self):
            raise KeyError("broken")

    client.register_job_class(Failing)
    with pytest.raises(KeyError, match="broken"):
        client.perform_later(Failing)
    assert job_count(database) == 0


def test_an_around_hook_that_does_not_yield_skips_the_enqueue(client, database, capfd, traced):
    class NoYield(Traced):
        def around_enqueue(self):
            self.snapshot("around-start")
            return
            yield

    client.register_job_class(NoYield)
    assert client.perform_later(NoYield).id is None
    assert [hook for hook, *_ in Traced.events] == ["before", "around-start"]
    assert job_count(database) == 0
    assert f"Job `{NoYield.__qualname__}' skipped by around_enqueue hook" in capfd.readouterr().out


def test_an_around_hook_is_driven_only_twice(client, database, traced):
    class TwoYields(Traced):
        def around_enqueue(self):
            self.snapshot("around-start")
            yield
            self.snapshot("around-middle")
            yield
            self.snapshot("never")

    client.register_job_class(TwoYields)
    job = client.perform_later(TwoYields)
    assert [hook for hook, *_ in Traced.events] == ["before", "around-start", "around-middle", "after"]
    assert job_count(database) == 1 and job.id is not None


def test_an_around_hook_that_is_no_generator_fails_the_call(client, database):
    class NotAGenerator(ActiveJob):
        def around_enqueue(self):
            return 5

    client.register_job_class(NotAGenerator)
    with pytest.raises(TypeError):
        client.perform_later(NotAGenerator)
    assert job_count(database) == 0


def test_an_enqueue_failure_is_thrown_into_the_around_hook(client, database):
    caught = []

    class Guarded(ActiveJob):
        concurrency_limit = 1

        def concurrency_key(self, *args):
            return "k"

        def around_enqueue(self):
            try:
                yield
            except RuntimeError as error:
                caught.append(error)
                yield  # swallowing it changes nothing

    client.register_job_class(Guarded)
    drop_semaphores_table(database)
    with pytest.raises(RuntimeError, match=r"^Error: ") as raised:
        client.perform_later(Guarded)
    assert len(caught) == 1 and str(caught[0]) == str(raised.value)
    assert job_count(database) == 0


def test_an_error_after_the_around_yield_fails_the_call_but_the_job_stays(client, database):
    class Late(ActiveJob):
        def around_enqueue(self):
            yield
            raise ValueError("after the fact")

    client.register_job_class(Late)
    with pytest.raises(ValueError, match="after the fact"):
        client.perform_later(Late)
    assert job_count(database) == 1


def test_after_enqueue_errors_are_logged_only(client, database, capfd):
    class Noisy(ActiveJob):
        def after_enqueue(self):
            raise ValueError("boom")

    client.register_job_class(Noisy)
    job = client.perform_later(Noisy)
    assert job.id is not None and job_count(database) == 1
    out = capfd.readouterr().out
    assert re.search(r"ERROR tavrin::types: \d+: after_enqueue hook error: PyErr \{ type: <class 'ValueError'>, "
                     r"value: ValueError\('boom'\)", out)


def test_the_class_method_runs_the_hooks_too(client, traced):
    traced.perform_later(1)
    assert [hook for hook, *_ in Traced.events] == ["before", "around-start", "around-end", "after"]


def test_bulk_enqueue_runs_no_hooks(client, traced):
    class Descriptor:
        job_class, args, kwargs, options = traced, (), {}, {}

    assert len(client.perform_all_later([Descriptor()])) == 1
    assert Traced.events == []
