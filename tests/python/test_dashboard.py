"""The dashboard from Python: the request bridge's triples, the server of its
own (start, requests, graceful stop, log lines) and the example ASGI adapter
under a real ASGI server."""

import socket
import subprocess
import sys
import textwrap
import time

import pytest

import tavrin
from conftest import child_environment, free_port, wait_until_listening
from dashboard_http import ask, request


# ---- the bridge


@pytest.mark.parametrize(
    "method, path, query, expected",
    [
        ("GET", "/nowhere", "", (404, [], b"")),
        ("get", "/static/chart.min.js", "", (405, [(b"allow", b"GET,HEAD")], b"")),
        ("POST", "/static/chart.min.js", "", (405, [(b"allow", b"GET,HEAD")], b"")),
        ("GET", "/events", "", (503, [], b"")),
        ("HEAD", "/events", "", (503, [], b"")),
        # A decoded blank is encoded again: the file name is refused, the request is not turned into another.
        ("GET", "/static/a b.js", "", (400, [], b"")),
        ("GET", "/static/caf\u00e9.js", "", (400, [], b"")),
        ("GET", "/static/CHART.MIN.JS", "v=1", (404, [], b"")),
        ("GET", "/admin/jobs/static/chart.min.js", "", (404, [], b"")),
    ],
)
def test_bridge_answers_as_a_triple(client, method, path, query, expected):
    assert ask(client, method, path, query) == expected


def test_bridge_refuses_a_target_it_cannot_parse(client):
    status, headers, body = ask(client, "GET", "/nowhere", "q=caf\u00e9")
    assert status == 400
    assert headers == [(b"content-type", b"text/plain; charset=utf-8")]
    assert body.startswith(b"Invalid URL: ")


def test_bridge_checks_the_base_path_of_the_request_that_builds_its_router(client):
    status, _, body = ask(client, "GET", "/nowhere", base_path='/x"><script>')
    assert (status, body.startswith(b"Invalid base path: ")) == (400, True)
    assert ask(client, "GET", "/nowhere", base_path="/admin/jobs")[0] == 404
    # Built now: a later base path is not read at all.
    assert ask(client, "GET", "/nowhere", base_path="no slash")[0] == 404
    client.reset_after_fork()
    assert ask(client, "GET", "/nowhere", base_path="no slash")[0] == 400


def test_bridge_arguments(client):
    req = tavrin.AsgiRequest("GET", "/nowhere", "", [], b"")
    assert client.handle_control_plane_request(req=req)[0] == 404
    with pytest.raises(TypeError, match="req"):
        client.handle_control_plane_request(("GET", "/nowhere"))
    with pytest.raises(TypeError):
        client.handle_control_plane_request()


# ---- the server of its own


def test_server_serves_until_the_client_closes(sqlite_client):
    port = free_port()
    assert sqlite_client.start_control_plane(f"127.0.0.1:{port}") is None
    wait_until_listening(port)
    assert request(port, "GET", "/nowhere")[::2] == (404, b"")
    status, headers, body = request(port, "POST", "/static/x.js")
    assert (status, headers["allow"], body) == (405, "GET,HEAD", b"")
    assert request(port, "HEAD", "/static/a%20b.js")[::2] == (400, b"")
    sqlite_client.close()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1).close()


def test_server_arguments(sqlite_client):
    with pytest.raises(TypeError, match="addr"):
        sqlite_client.start_control_plane(9000)
    with pytest.raises(TypeError):
        sqlite_client.start_control_plane()


SERVER_SCRIPT = textwrap.dedent(
    """
    import socket, sys, time, tavrin
    address, serves = sys.argv[1], sys.argv[2] == "serves"
    tv = tavrin.Tavrin("sqlite::memory:")
    tv.start_control_plane(addr=address)
    if serves:  # close() waits for the server task either way
        host, port = address.rsplit(":", 1)
        for _ in range(500):
            try:
                connection = socket.create_connection((host, int(port)), timeout=1)
                break
            except OSError:
                time.sleep(0.02)
        connection.sendall(b"GET /nowhere HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n")
        while connection.recv(4096):
            pass
    tv.close()
    """
)


def server_log(address, serves):
    result = subprocess.run(
        [sys.executable, "-c", SERVER_SCRIPT, address, "serves" if serves else "fails"],
        env=child_environment(TAVRIN_LOG="tavrin=debug", TAVRIN_LOG_FORMAT="logfmt"),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def positions(lines, *texts):
    found = []
    for text in texts:
        matches = [i for i, line in enumerate(lines) if text in line]
        assert matches, f"{text!r} not logged in:\n" + "\n".join(lines)
        found.append(matches[0])
    return found


def test_server_logs_its_life_and_stops_gracefully():
    address = f"127.0.0.1:{free_port()}"
    lines = server_log(address, serves=True)
    order = positions(
        lines,
        f"Starting control plane on http://{address}",
        f"Control plane successfully bound to {address}",
        "Started GET /nowhere",
        "with status 404 Not Found",
        "Control plane received graceful shutdown signal",
        "Control plane graceful shutdown completed",
        "Control plane server shut down successfully",
        "Control plane server task completed",
    )
    assert order == sorted(order)


@pytest.mark.parametrize("address", ["localhost", "127.0.0.1:99999"])
def test_server_that_cannot_bind_logs_why_and_ends(address):
    lines = server_log(address, serves=False)
    order = positions(lines, f"Failed to bind control plane to {address}: ", "Control plane server task completed")
    assert order == sorted(order)


# ---- the example adapter under a real ASGI server (the mounted_dashboard fixture)


@pytest.mark.parametrize(
    "method, target, status, allow",
    [
        ("GET", "/admin/jobs/nowhere", 404, None),
        ("GET", "/elsewhere/static/chart.min.js", 404, None),
        ("POST", "/admin/jobs/static/chart.min.js", 405, "GET,HEAD"),
        ("GET", "/admin/jobs/static/a%20b.js", 400, None),
        # ASGI hands the path decoded, so an escaped slash is a slash again: no route has three segments.
        ("GET", "/admin/jobs/static/%2E%2E%2Fbase.html", 404, None),
        ("HEAD", "/admin/jobs/static/style.css?v=0.3.14", 404, None),
        ("GET", "/admin/jobs/events", 503, None),
    ],
)
def test_adapter_under_uvicorn(mounted_dashboard, method, target, status, allow):
    got_status, headers, body = request(mounted_dashboard, method, target)
    assert (got_status, headers.get("allow"), body) == (status, allow, b"")
