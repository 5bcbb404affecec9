"""The dashboard server against clients that hold connections open or frame a
request so that its body cannot be found: the process keeps its descriptors
for its own work, and no action runs on a request that is refused."""

import socket
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import child_environment, free_port, wait_until_listening

DESCRIPTOR_LIMIT = 128

# Serves the dashboard under a low descriptor limit; once told that the
# connections are held, opens files and a fresh client's database connection.
# It talks on stderr: the module logs to stdout.
CHILD = textwrap.dedent(
    """
    import os, resource, sys, tavrin
    url, prefix, port, soft = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    tv = tavrin.Tavrin(url, table_name_prefix=prefix)
    tv.create_tables()
    tv.start_control_plane(f"127.0.0.1:{port}")
    print("serving", file=sys.stderr, flush=True)
    sys.stdin.readline()
    files = [open(os.devnull) for _ in range(8)]
    other = tavrin.Tavrin(url, table_name_prefix=prefix)
    print(tv.paused_queues(), other.paused_queues(), file=sys.stderr, flush=True)
    other.close()
    tv.close()
    """
)


def head_of_answer(connection):
    """The bytes of the next answer up to the end of its head."""
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = connection.recv(4096)
        if not chunk:
            break
        received += chunk
    return received


def kept_alive_connection(port):
    """A connection that has been answered once and stays open, idle; a 503 while the probe's slot is
    still being given back is tried again."""
    deadline = time.monotonic() + 30
    while True:
        connection = socket.create_connection(("127.0.0.1", port), timeout=30)
        connection.sendall(b"GET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n")
        answer = head_of_answer(connection)
        if answer.startswith(b"HTTP/1.1 404 "):
            return connection
        connection.close()
        assert answer.startswith(b"HTTP/1.1 503 ") and time.monotonic() < deadline, answer


def test_connections_past_half_the_descriptor_limit_are_refused_and_the_process_keeps_working(
    database, no_queue_file, tmp_path
):
    port = free_port()
    log = open(tmp_path / "child.log", "w")
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, database.url, database.prefix, str(port), str(DESCRIPTOR_LIMIT)],
        env=child_environment(),
        cwd=no_queue_file,
        stdin=subprocess.PIPE,
        stdout=log,
        stderr=subprocess.PIPE,
        text=True,
    )
    held = []
    try:
        assert child.stderr.readline() == "serving\n"
        wait_until_listening(port)
        held = [kept_alive_connection(port) for _ in range(DESCRIPTOR_LIMIT // 2)]
        # As many more as would exhaust the process's descriptors: each is refused at once.
        for _ in range(DESCRIPTOR_LIMIT // 2):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as extra:
                assert head_of_answer(extra).startswith(b"HTTP/1.1 503 ")
        child.stdin.write("held\n")
        child.stdin.flush()
        assert child.stderr.readline() == "[] []\n", (tmp_path / "child.log").read_text()
    finally:
        for connection in held:
            connection.close()
        child.stdin.close()
        assert child.wait(timeout=60) == 0
        log.close()


@pytest.mark.parametrize("coding", ["gzip", "chunked, gzip"])
def test_a_request_whose_last_coding_is_not_chunked_is_refused_before_its_action_runs(client, coding):
    client.pause_queue("a")
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(
            f"POST /queues/all/resume HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: {coding}\r\n\r\n".encode()
        )
        assert head_of_answer(connection).startswith(b"HTTP/1.1 400 ")
        assert connection.recv(4096) == b""  # and closed
    assert client.paused_queues() == ["a"]


CHUNKED_BODY = "0\r\n\r\n"
PAUSE_B = b"POST /queues/b/pause HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"


# A resume of every queue whose framing is in doubt, or that asks for a transfer
# coding the server does not implement, followed on its connection by a pause of b.
@pytest.mark.parametrize(
    "version, fields, body, status",
    [
        ("HTTP/1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", CHUNKED_BODY, 400),
        ("HTTP/1.1", "Transfer-Encoding: chunked x\r\n", CHUNKED_BODY, 400),
        ("HTTP/1.1", "Transfer-Encoding: chunked\r\n gzip\r\n", CHUNKED_BODY, 400),
        ("HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", CHUNKED_BODY, 501),
        ("HTTP/1.1", "Transfer-Encoding: chunked\r\n", f"0\r\nX-Big: {'a' * 20000}\r\n\r\n", 400),
    ],
    ids=["http10-coded", "no-coding-list", "folded", "unknown-coding", "oversized-trailer"],
)
def test_a_request_whose_framing_is_in_doubt_is_refused_and_nothing_after_it_runs(
    client, version, fields, body, status
):
    client.pause_queue("a")
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    wait_until_listening(port)
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        request = f"POST /queues/all/resume {version}\r\nHost: 127.0.0.1:{port}\r\n{fields}\r\n{body}"
        connection.sendall(request.encode() + PAUSE_B)
        assert head_of_answer(connection).startswith(f"HTTP/1.1 {status} ".encode())
        assert connection.recv(4096) == b""  # and closed
    assert client.paused_queues() == ["a"]
