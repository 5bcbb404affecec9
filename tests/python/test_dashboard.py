"""The dashboard from Python: the request bridge's triples, the server of its
own (start, requests, graceful stop, log lines) and the example ASGI adapter
under a real ASGI server."""

import asyncio
import html
import re
import socket
import subprocess
import sys
import textwrap

import pytest

import tavrin
from conftest import asgi_server, child_environment, example_app, free_port, wait_until_listening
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
        # The path is taken as sent: an escaped blank is decoded into a file name that is refused.
        ("GET", "/static/a%20b.js", "", (400, [], b"")),
        ("GET", "/static/caf%C3%A9.js", "", (400, [], b"")),
        ("GET", "/static/CHART.MIN.JS", "v=1", (404, [], b"")),
        ("GET", "/admin/jobs/static/chart.min.js", "", (404, [], b"")),
    ],
)
def test_bridge_answers_as_a_triple(client, method, path, query, expected):
    assert ask(client, method, path, query) == expected


@pytest.mark.parametrize(
    "path, query", [("/nowhere", "q=caf\u00e9"), ("/static/a b.js", ""), ("/static/caf\u00e9.js", "")]
)
def test_bridge_refuses_a_target_it_cannot_parse(client, path, query):
    # A decoded path is not encoded again: it is no target, and is not turned into another request.
    status, headers, body = ask(client, "GET", path, query)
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


@pytest.mark.parametrize("base_path", ["//evil.example", "//evil.example/jobs", "/"])
def test_bridge_refuses_a_base_path_that_would_make_links_name_another_host(client, base_path):
    # The pages load base_path + "/static/...": "//" in front is a protocol-relative URL.
    status, _, body = ask(client, "GET", "/", base_path=base_path)
    assert (status, body.startswith(b"Invalid base path: ")) == (400, True)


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
    with pytest.raises(RuntimeError, match="^Tavrin client is closed$"):
        sqlite_client.start_control_plane(f"127.0.0.1:{port}")


def test_server_arguments(sqlite_client):
    with pytest.raises(TypeError, match="addr"):
        sqlite_client.start_control_plane(9000)
    with pytest.raises(TypeError):
        sqlite_client.start_control_plane()


@pytest.mark.parametrize(
    "address, reason",
    [
        ("127.0.0.1:{taken}", "Address already in use"),
        ("localhost", "invalid socket address"),
        ("127.0.0.1:99999", "invalid socket address"),
    ],
)
def test_an_address_that_cannot_be_bound_raises_and_the_client_goes_on(sqlite_client, address, reason):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        address = address.format(taken=taken.getsockname()[1])
        with pytest.raises(OSError) as raised:
            sqlite_client.start_control_plane(address)
    assert str(raised.value) == f"Failed to bind control plane to {address}: {reason}"
    port = free_port()
    sqlite_client.start_control_plane(f"127.0.0.1:{port}")
    socket.create_connection(("127.0.0.1", port), timeout=10).close()  # bound before the call returned


SERVER_SCRIPT = textwrap.dedent(
    """
    import socket, sys, tavrin
    address = sys.argv[1]
    tv = tavrin.Tavrin("sqlite::memory:")
    tv.start_control_plane(addr=address)
    host, port = address.rsplit(":", 1)
    connection = socket.create_connection((host, int(port)), timeout=10)  # bound before the call returned
    connection.sendall(b"GET /nowhere HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n")
    while connection.recv(4096):
        pass
    tv.close()
    """
)


def server_log(address):
    result = subprocess.run(
        [sys.executable, "-c", SERVER_SCRIPT, address],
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
    lines = server_log(address)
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


# ---- the example adapter under a real ASGI server (the mounted_dashboard fixture)


@pytest.mark.parametrize(
    "method, target, status, allow",
    [
        ("GET", "/admin/jobs/nowhere", 404, None),
        ("GET", "/elsewhere/static/chart.min.js", 404, None),
        ("POST", "/admin/jobs/static/chart.min.js", 405, "GET,HEAD"),
        ("GET", "/admin/jobs/static/a%20b.js", 400, None),
        # The path as sent: an escaped slash stays in its segment, and no file name holds one.
        ("GET", "/admin/jobs/static/%2E%2E%2Fbase.html", 400, None),
        ("HEAD", "/admin/jobs/static/style.css?v=0.3.14", 404, None),
        ("GET", "/admin/jobs/events", 503, None),
    ],
)
def test_adapter_under_uvicorn(mounted_dashboard, method, target, status, allow):
    got_status, headers, body = request(mounted_dashboard, method, target)
    assert (got_status, headers.get("allow"), body) == (status, allow, b"")


class ToQueueXY(tavrin.ActiveJob):
    queue_as = "x/y"


def test_adapter_under_uvicorn_serves_a_queue_whose_name_holds_a_slash(client):
    client.register_job_class(ToQueueXY)
    client.perform_later(ToQueueXY)
    with asgi_server(client, "/admin/jobs") as port:
        status, _, body = request(port, "GET", "/admin/jobs/queues")
        assert status == 200
        links = {html.unescape(href) for href in re.findall(r'href="([^"]*/queues/[^"]*)"', body.decode())}
        assert "/admin/jobs/queues/x%2Fy" in links
        status, _, body = request(port, "GET", "/admin/jobs/queues/x%2Fy")
        assert status == 200
        assert 'action="/admin/jobs/queues/x%2Fy/pause"' in html.unescape(body.decode())
        for action, paused in (("pause", ["x/y"]), ("resume", [])):
            status, headers, _ = request(port, "POST", f"/admin/jobs/queues/x%2Fy/{action}")
            assert (status, headers["location"]) == (303, "/admin/jobs/queues/x%2Fy")
            assert client.paused_queues() == paused


@pytest.mark.parametrize("path", ["/admin/jobs/queues/a b", "/admin/jobs/queues/caf\u00e9"])
def test_adapter_encodes_the_path_again_for_a_server_without_raw_path(client, path):
    app = example_app(client, "/admin/jobs")
    scope = {"type": "http", "method": "GET", "path": path, "root_path": "", "query_string": b"", "headers": []}
    sent = []

    async def receive():
        return {"type": "http.request", "body": b"", "more_body": False}

    async def send(message):
        sent.append(message)

    asyncio.run(app(scope, receive, send))
    assert sent[0]["status"] == 200
