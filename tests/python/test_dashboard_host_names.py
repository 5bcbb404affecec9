"""The host a request to the dashboard's own server names, on every backend: a request without one valid Host
is refused and its connection closed, and a server on a loopback address serves only loopback host names, so
that a page of another site whose name was made to resolve to 127.0.0.1 can neither run an action nor read a
page; besides them it serves the names it is told it is served under (behind a reverse proxy), taken from
one source. A server on another address and the request bridge serve any host."""

import socket

import pytest

import tavrin
from admin_jobs import Plain, fail
from conftest import free_port, wait_until_listening
from dashboard_http import ask

SECRET = "secret-argument-7f3a"
RESUME = "POST /queues/all/resume HTTP/1.1\r\n"


def served_at(client, address):
    """The port of a dashboard server started on the host address `address`."""
    port = free_port()
    client.start_control_plane(f"{address}:{port}")
    wait_until_listening(port)
    return port


def exchange(port, text):
    """Everything the server sends back on one connection for `text`, up to the server's close."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(text.encode())
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    return received


def request(port, head, fields=""):
    """The status line and the body of the answer to `head` (request line and fields) on a connection of its own."""
    answer = exchange(port, head + fields + "Content-Length: 0\r\nConnection: close\r\n\r\n")
    head_bytes, _, body = answer.partition(b"\r\n\r\n")
    return head_bytes.split(b"\r\n")[0].decode(), body.decode(errors="replace")


def test_a_request_without_one_valid_host_is_refused_and_nothing_after_it_on_the_connection_runs(client):
    client.pause_queue("a")
    port = served_at(client, "127.0.0.1")
    then = RESUME + "Host: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
    for fields in ["", "Host: localhost\r\nHost: localhost\r\n", "Host: a b/c\r\n", "Host: u@a\r\n"]:
        answer = exchange(port, RESUME + fields + "Content-Length: 0\r\n\r\n" + then)
        assert answer.startswith(b"HTTP/1.1 400 ") and answer.count(b"HTTP/1.1 ") == 1, (fields, answer)
    assert client.paused_queues() == ["a"]
    # HTTP/1.0 may leave Host out.
    assert request(port, "POST /queues/all/resume HTTP/1.0\r\n")[0].startswith("HTTP/1.0 303 ")
    assert client.paused_queues() == []


def test_on_a_loopback_address_a_host_name_of_another_site_is_refused_before_any_work(client, database):
    client.pause_queue("a")
    job_id = client.perform_later(Plain, SECRET).id
    fail(database, [job_id])
    port = served_at(client, "127.0.0.1")
    rebound = f"evil.example:{port}"
    refused = [
        (RESUME, f"Host: {rebound}\r\nOrigin: http://{rebound}\r\n"),
        (f"POST http://{rebound}/queues/all/resume HTTP/1.1\r\n", f"Host: 127.0.0.1:{port}\r\n"),
        (f"GET /jobs/{job_id} HTTP/1.1\r\n", f"Host: {rebound}\r\n"),
        ("GET /failed-jobs HTTP/1.1\r\n", f"Host: {rebound}\r\n"),
        ("GET / HTTP/1.1\r\n", f"Host: {rebound}\r\n"),
    ]
    for head, fields in refused:
        status, body = request(port, head, fields)
        assert status.startswith("HTTP/1.1 421 ") and "loopback" in body and SECRET not in body, (head, status, body)
    assert client.paused_queues() == ["a"]

    details = f"GET /jobs/{job_id} HTTP/1.1\r\n"
    for host in ["localhost", "127.0.0.1", "[::1]", "app.localhost", "LOCALHOST."]:
        status, body = request(port, details, f"Host: {host}:{port}\r\n")
        assert status.startswith("HTTP/1.1 200 ") and SECRET in body, (host, status)
    status, body = request(port, f"GET http://localhost:{port}/jobs/{job_id} HTTP/1.1\r\n", f"Host: {rebound}\r\n")
    assert status.startswith("HTTP/1.1 200 ") and SECRET in body
    own = f"app.localhost:{port}"
    assert request(port, RESUME, f"Host: {own}\r\nOrigin: http://{own}\r\n")[0].startswith("HTTP/1.1 303 ")
    assert client.paused_queues() == []


def test_a_server_on_another_address_and_the_bridge_serve_any_host(client):
    port = served_at(client, "0.0.0.0")
    host = f"evil.example:{port}"
    client.pause_queue("a")
    assert request(port, RESUME, f"Host: {host}\r\nOrigin: http://{host}\r\n")[0].startswith("HTTP/1.1 303 ")
    assert client.paused_queues() == []
    client.pause_queue("a")
    headers = [(b"host", b"evil.example:8000"), (b"origin", b"http://evil.example:8000")]
    assert ask(client, "POST", "/queues/all/resume", headers=headers)[0] == 303
    assert client.paused_queues() == []


SECTION_HOSTS = "development:\n  control_plane_hosts: [file.example.test]\n"


def test_on_a_loopback_address_the_names_it_is_told_it_is_served_under_are_served_from_one_source(
    tmp_path, no_queue_file, monkeypatch
):
    env = "env.example.test , Other.Example.Test."
    sources = [
        # (queue file, keyword, environment, names served, names refused)
        (SECTION_HOSTS, None, None, ["file.example.test"], ["env.example.test"]),
        ("control_plane_hosts: [flat.example.test]\n", None, None, ["flat.example.test"], ["file.example.test"]),
        ("name: shop\ncontrol_plane_hosts: [flat.example.test]\n", None, None, ["flat.example.test"], []),
        (SECTION_HOSTS, None, env, ["env.example.test", "other.example.test"], ["file.example.test"]),
        (
            SECTION_HOSTS,
            ("kw.example.test", "10.0.0.5.nip.io"),
            env,
            ["KW.example.test.", "10.0.0.5.nip.io"],
            ["env.example.test"],
        ),
    ]
    for number, (queue_file, keyword, environment, served, refused) in enumerate(sources):
        (no_queue_file / "queue.yml").write_text(queue_file)
        if environment is None:
            monkeypatch.delenv("TAVRIN_CONTROL_PLANE_HOSTS", raising=False)
        else:
            monkeypatch.setenv("TAVRIN_CONTROL_PLANE_HOSTS", environment)
        options = {} if keyword is None else {"control_plane_hosts": keyword}
        tv = tavrin.Tavrin(f"sqlite:///{tmp_path / f'hosts{number}.db'}", **options)
        try:
            tv.create_tables()
            port = served_at(tv, "127.0.0.1")
            for name in served:
                tv.pause_queue("a")
                host = f"{name}:{port}"
                status = request(port, RESUME, f"Host: {host}\r\nOrigin: http://{host}\r\n")[0]
                assert status.startswith("HTTP/1.1 303 "), (name, status)
                assert tv.paused_queues() == [], name
            # The Origin is still judged against that Host.
            tv.pause_queue("a")
            host = f"{served[0]}:{port}"
            status = request(port, RESUME, f"Host: {host}\r\nOrigin: http://evil.example\r\n")[0]
            assert status.startswith("HTTP/1.1 403 ")
            for name in refused + ["evil.example"]:
                assert request(port, RESUME, f"Host: {name}:{port}\r\n")[0].startswith("HTTP/1.1 421 "), name
            assert tv.paused_queues() == ["a"]
        finally:
            tv.close()


SECTIONS = """\
production:
  name: shop
  workers:
    - queues: [mail, "reports-*"]
      threads: 5
      processes: 2
  dispatchers:
    - polling_interval: 1
development:
  control_plane_hosts: [dev.example.test]
"""


@pytest.mark.parametrize("position", ["above", "below"])
def test_a_top_level_list_beside_environment_sections_serves_them_all_and_keeps_them(
    tmp_path, no_queue_file, monkeypatch, position
):
    top = "control_plane_hosts: [jobs.example.test]\n"
    (no_queue_file / "queue.yml").write_text(top + SECTIONS if position == "above" else SECTIONS + top)
    monkeypatch.delenv("TAVRIN_CONTROL_PLANE_HOSTS", raising=False)
    for env, threads, plan, served, refused in [
        ("production", 5, {"worker": 2, "dispatcher": 1}, "jobs.example.test", "dev.example.test"),
        # A section's own list decides for its environment: lists are not merged.
        ("development", 3, None, "dev.example.test", "jobs.example.test"),
    ]:
        monkeypatch.setenv("TAVRIN_ENV", env)
        tv = tavrin.Tavrin(f"sqlite:///{tmp_path / f'{position}-{env}.db'}")
        try:
            assert (tv.worker_threads, tv.supervisor_plan_from_config()) == (threads, plan)
            tv.create_tables()
            port = served_at(tv, "127.0.0.1")
            assert request(port, "GET / HTTP/1.1\r\n", f"Host: {served}:{port}\r\n")[0].startswith("HTTP/1.1 200 ")
            assert request(port, "GET / HTTP/1.1\r\n", f"Host: {refused}:{port}\r\n")[0].startswith("HTTP/1.1 421 ")
        finally:
            tv.close()


def test_a_served_name_that_is_no_host_name_refuses_the_client(tmp_path, no_queue_file, monkeypatch):
    url = f"sqlite:///{tmp_path / 'hosts.db'}"
    refused = [
        # (keyword, environment, queue file, the source named)
        ({"control_plane_hosts": "jobs.example.test"}, None, None, "keyword"),
        ({"control_plane_hosts": ["jobs.example.test", 5]}, None, None, "keyword"),
        ({"control_plane_hosts": ["jobs.example.test:8080"]}, None, None, "keyword"),
        ({}, "a.example.test,,b.example.test", None, "TAVRIN_CONTROL_PLANE_HOSTS"),
        ({}, "https://jobs.example.test", None, "TAVRIN_CONTROL_PLANE_HOSTS"),
        ({}, None, "development:\n  control_plane_hosts: ['[::1]:80']\n", "queue file"),
        ({}, None, "control_plane_hosts: ['[::1]:80']\n", "queue file"),
        # Not a list: refused as a bad entry is, not the whole file dropped.
        ({}, None, "control_plane_hosts: jobs.example.test\n", "queue file"),
        ({}, None, "name: shop\ncontrol_plane_hosts: 5\n", "queue file"),
        ({}, None, "workers: [{threads: 2}]\ncontrol_plane_hosts: true\n", "queue file"),
        ({}, None, "control_plane_hosts: ~\n", "queue file"),
        ({}, None, "development:\n  control_plane_hosts: {jobs.example.test: 1}\n", "queue file"),
    ]
    queue_file = no_queue_file / "queue.yml"
    for options, environment, text, source in refused:
        if environment is None:
            monkeypatch.delenv("TAVRIN_CONTROL_PLANE_HOSTS", raising=False)
        else:
            monkeypatch.setenv("TAVRIN_CONTROL_PLANE_HOSTS", environment)
        queue_file.unlink(missing_ok=True)
        if text is not None:
            queue_file.write_text(text)
        with pytest.raises(ValueError, match=f"control_plane_hosts.*{source}"):
            tavrin.Tavrin(url, **options)
