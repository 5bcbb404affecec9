"""post_job(): a coroutine object with one step that gives None."""

import asyncio
import collections.abc

import pytest

from tavrin import Tavrin


@pytest.fixture
def client(no_queue_file):
    client = Tavrin("sqlite::memory:")
    yield client
    client.close()


def test_the_method_carries_only_its_signature():
    assert Tavrin.post_job.__text_signature__ == "($self)"
    assert Tavrin.post_job.__doc__ is None


def test_the_coroutine_is_named_after_the_method(client):
    coroutine = client.post_job()
    assert coroutine.__name__ == "post_job"
    assert coroutine.__qualname__ == "Tavrin.post_job"
    assert isinstance(coroutine, collections.abc.Coroutine)
    assert asyncio.iscoroutine(coroutine)
    coroutine.close()


def test_awaiting_gives_none(client):
    async def main():
        return await client.post_job()

    assert asyncio.run(main()) is None
    assert asyncio.run(client.post_job()) is None


def test_one_step_then_the_coroutine_is_spent(client):
    coroutine = client.post_job()
    with pytest.raises(StopIteration) as stopped:
        coroutine.send(None)
    assert stopped.value.value is None
    with pytest.raises(RuntimeError, match="^cannot reuse already awaited coroutine$"):
        coroutine.send(None)


def test_a_thrown_exception_ends_the_unstarted_coroutine(client):
    coroutine = client.post_job()
    with pytest.raises(KeyError):
        coroutine.throw(KeyError("x"))
    with pytest.raises(RuntimeError, match="^cannot reuse already awaited coroutine$"):
        coroutine.send(None)


def test_awaiting_after_close_gives_none(client):
    asyncio.run(client.post_job())
    client.close()
    assert asyncio.run(client.post_job()) is None
