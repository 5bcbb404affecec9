"""The live statistics stream on the dashboard's own server: answered at once with the event-stream head, kept open,
and ended for every open stream when the client shuts down; a reader that leaves does not hold up the others."""

import socket
import time

import pytest

from conftest import free_port, wait_until_listening


def open_stream(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    connection.sendall(b"GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        assert chunk, head
        head += chunk
    return connection, head.split(b"\r\n\r\n", 1)[0].decode().lower()


def read_to_end(connection, deadline):
    connection.settimeout(deadline)
    received = b""
    while chunk := connection.recv(4096):
        received += chunk
    return received


# Far beyond the bound of the shutdown check below: a stream that did not end on shutdown would be cut
# only when the client gives up waiting and forces the server to quit.
SHUTDOWN_TIMEOUT = 120
# How long the streams may take to end once the client is closed, on a busy machine.
ENDED_WITHIN = 30


@pytest.fixture(autouse=True)
def long_shutdown_timeout(monkeypatch):
    monkeypatch.setenv("TAVRIN_SHUTDOWN_TIMEOUT", str(SHUTDOWN_TIMEOUT))


def test_streams_answer_at_once_and_end_on_shutdown(client):
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    streams = [open_stream(port) for _ in range(5)]
    for _, head in streams:
        assert head.startswith("http/1.1 200")
        assert "content-type: text/event-stream" in head
        assert "cache-control: no-cache" in head
        assert "transfer-encoding: chunked" in head

    # One reader leaves; the others stay open.
    streams[0][0].close()
    time.sleep(0.3)
    for connection, _ in streams[1:]:
        connection.settimeout(0.2)
        try:
            assert connection.recv(4096) != b""
        except TimeoutError:
            pass

    started = time.monotonic()
    client.close()
    for connection, _ in streams[1:]:
        assert read_to_end(connection, ENDED_WITHIN).endswith(b"0\r\n\r\n")
        connection.close()
    assert time.monotonic() - started < ENDED_WITHIN
