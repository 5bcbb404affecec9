"""The worker's own start and stop handler lists on Tavrin."""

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
def test_registration_returns_the_handler_so_it_serves_as_a_decorator(client, method):
    @getattr(client, method)
    def handler():
        pass

    assert handler.__name__ == "handler"
    again = lambda: None  # noqa: E731
    assert getattr(client, method)(handler=again) is again
