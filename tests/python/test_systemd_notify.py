"""systemd notifications received on a local datagram socket named by NOTIFY_SOCKET."""

import os
import socket

import pytest

import tavrin


@pytest.fixture
def tv():
    client = tavrin.Tavrin("sqlite::memory:")
    yield client
    client.close()


@pytest.fixture
def receiver(tmp_path, monkeypatch):
    """A bound datagram socket; NOTIFY_SOCKET names it."""
    path = str(tmp_path / "notify.sock")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    sock.settimeout(5)
    monkeypatch.setenv("NOTIFY_SOCKET", path)
    for name in ("WATCHDOG_USEC", "WATCHDOG_PID"):
        monkeypatch.delenv(name, raising=False)
    yield sock
    sock.close()


def no_datagram(sock):
    sock.setblocking(False)
    try:
        sock.recv(512)
    except BlockingIOError:
        return True
    return False


@pytest.mark.parametrize(
    "call, env, expected",
    [
        (lambda tv: tv.systemd_ready("Running"), {}, b"READY=1\nSTATUS=Running\n"),
        (lambda tv: tv.systemd_ready(status=""), {}, b"READY=1\nSTATUS=\n"),
        (lambda tv: tv.systemd_notify("2 workers"), {}, b"STATUS=2 workers\n"),
        (lambda tv: tv.systemd_notify("up"), {"WATCHDOG_USEC": "1000000"}, b"STATUS=up\nWATCHDOG=1\n"),
        (lambda tv: tv.systemd_notify("up"), {"WATCHDOG_USEC": "0", "WATCHDOG_PID": "self"}, b"STATUS=up\nWATCHDOG=1\n"),
        (lambda tv: tv.systemd_notify("up"), {"WATCHDOG_USEC": "1000000", "WATCHDOG_PID": "1"}, b"STATUS=up\n"),
        (lambda tv: tv.systemd_notify("up"), {"WATCHDOG_USEC": "later"}, b"STATUS=up\n"),
        (lambda tv: tv.systemd_stop(), {}, b"STOPPING=1\n"),
        # A line break would have started an assignment of the caller's making.
        (lambda tv: tv.systemd_notify("ok\nREADY=1\r\n"), {}, b"STATUS=okREADY=1\n"),
    ],
)
def test_each_call_sends_one_datagram(tv, receiver, monkeypatch, call, env, expected):
    for name, value in env.items():
        monkeypatch.setenv(name, str(os.getpid()) if value == "self" else value)
    assert call(tv) is None
    assert receiver.recv(512) == expected
    assert no_datagram(receiver)
    assert os.environ.get("WATCHDOG_USEC") == env.get("WATCHDOG_USEC")


def test_without_notify_socket_nothing_is_sent(tv, receiver, monkeypatch):
    monkeypatch.delenv("NOTIFY_SOCKET")
    assert tv.systemd_ready("Running") is None
    assert tv.systemd_notify("x") is None
    assert tv.systemd_stop() is None
    assert no_datagram(receiver)


@pytest.mark.parametrize("address", ["/nonexistent/notify.sock", "", "relative-missing.sock", "@tavrin-none"])
def test_unreachable_sockets_are_ignored(tv, monkeypatch, address):
    monkeypatch.setenv("NOTIFY_SOCKET", address)
    assert tv.systemd_ready("Running") is None
    assert tv.systemd_notify("x") is None
    assert tv.systemd_stop() is None


def test_abstract_socket(tv, monkeypatch):
    name = f"tavrin-test-{os.getpid()}"
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind("\0" + name)
    sock.settimeout(5)
    monkeypatch.setenv("NOTIFY_SOCKET", "@" + name)
    tv.systemd_stop()
    assert sock.recv(512) == b"STOPPING=1\n"
    sock.close()


def test_status_must_be_text(tv):
    with pytest.raises(TypeError, match="argument 'status'"):
        tv.systemd_ready(1)
    with pytest.raises(TypeError):
        tv.systemd_notify()
    with pytest.raises(TypeError):
        tv.systemd_stop("x")
