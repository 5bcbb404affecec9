import pytest

from tavrin import Tavrin


@pytest.fixture
def client(no_queue_file):
    client = Tavrin("sqlite::memory:")
    yield client
    client.close()


def test_registration_returns_the_handler(client):
    calls = []

    @client.on_start
    def started():
        calls.append("started")

    def again():
        calls.append("again")

    assert started.__name__ == "started"
    assert client.on_start(again) is again
    assert client.on_start(handler=again) is again
    assert client.invoke_start_handlers() is None
    assert calls == ["started", "again", "again"]


@pytest.mark.parametrize("method, kind", [("on_start", "start"), ("on_stop", "stop"), ("on_shutdown", "shutdown")])
def test_not_callable_is_refused(client, method, kind):
    with pytest.raises(TypeError, match=f"^Expected a callable object for {kind} handler$"):
        getattr(client, method)(42)


def test_failing_handler_is_logged_and_the_next_runs(client, capfd):
    calls = []

    def failing():
        calls.append("failing")
        raise ValueError("boom")

    client.on_stop(lambda: calls.append("first"))
    client.on_stop(failing)
    client.on_stop(lambda: calls.append("last"))
    capfd.readouterr()
    assert client.invoke_stop_handlers() is None
    assert calls == ["first", "failing", "last"]
    errors = [line for line in capfd.readouterr().out.splitlines() if "ERROR" in line]
    assert len(errors) == 1
    assert (
        "Error calling stop handler: PyErr { type: <class 'ValueError'>, value: ValueError('boom'), "
        "traceback: Some(<traceback object at 0x" in errors[0]
    )


def test_each_list_is_called_on_its_own(client, capfd):
    calls = []
    client.on_start(lambda: calls.append("start"))
    client.on_stop(lambda: calls.append("stop"))
    client.on_shutdown(lambda: calls.append("shutdown"))
    client.invoke_stop_handlers()
    client.invoke_stop_handlers()
    assert calls == ["stop", "stop"]
    client.invoke_start_handlers()
    assert calls == ["stop", "stop", "start"]


def test_nothing_registered_logs_nothing(client, capfd):
    capfd.readouterr()
    client.invoke_start_handlers()
    client.invoke_stop_handlers()
    assert capfd.readouterr().out == ""


def test_handler_may_register_handlers(client):
    calls = []

    def registering():
        calls.append("registering")
        client.on_start(lambda: calls.append("late"))

    client.on_start(registering)
    client.invoke_start_handlers()
    assert calls == ["registering"]
    client.invoke_start_handlers()
    assert calls == ["registering", "registering", "late"]
