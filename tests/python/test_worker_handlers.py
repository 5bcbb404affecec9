"""The worker's own start and stop handler lists on Tavrin."""

import threading

import pytest

from tavrin import Tavrin


@pytest.fixture
def client(no_queue_file):
    client = Tavrin("sqlite::memory:")
    yield client
    client.close()


@pytest.mark.parametrize("method, kind", [("on_worker_start", "start"), ("on_worker_stop", "stop")])
def test_a_worker_handler_must_be_callable(client, method, kind):
    with pytest.raises(TypeError, match=f"^Expected a callable object for worker {kind} handler$"):
        getattr(client, method)(5)


@pytest.mark.parametrize("method", ["on_worker_start", "on_worker_stop"])
def test_registration_returns_none_and_keeps_the_handler(client, method):
    called = threading.Event()
    assert getattr(client, method)(called.set) is None
    assert getattr(client, method)(handler=lambda: None) is None
    client.create_tables()
    client.spawn_job_claim_poller()
    if method == "on_worker_stop":
        client.close()
    assert called.wait(20)
