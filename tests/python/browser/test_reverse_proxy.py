"""The dashboard behind nginx configured as the README shows it, opened by its public name: its server on a
loopback address is told that name, and the browser reaches it only through the proxy (the name resolves
to 127.0.0.1 by the browser's host-resolver rules). Pages, actions and the event stream go through; a
cross-site form is refused and a name the dashboard was not told is answered 421.

On SQLite alone: the host rules run before any database work."""

import contextlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
from playwright.sync_api import expect

import tavrin
from conftest import free_port, wait_until_listening

from .conftest import LIVE_INTERVAL, Mailer, launch_chromium, open_page
from .test_queue_pages import status_cell, toggle

README = Path(__file__).resolve().parents[3] / "README.md"
PUBLIC = "jobs.example.test"
OTHER = "other.example.test"
ATTACKER = "http://attacker.example.test/"
README_UPSTREAM = "127.0.0.1:9000"

# Reads two events of the live counters through the proxy: the first comes at once, the second only if the
# proxy passes the stream on as it is sent.
TWO_EVENTS = """async () => {
    const response = await fetch("/events");
    const reader = response.body.getReader();
    let text = "";
    while ((text.match(/^data:/gm) || []).length < 2 || !text.endsWith("\\n\\n")) {
        const { value, done } = await reader.read();
        if (done) break;
        text += new TextDecoder().decode(value);
    }
    await reader.cancel();
    return [response.status, response.headers.get("content-type"), text];
}"""


def readme_location():
    """The `location / { ... }` block of the README's nginx recipe, its upstream replaced by a placeholder."""
    recipe = re.search(r"^```nginx\n(.*?)^```$", README.read_text(encoding="utf-8"), re.MULTILINE | re.DOTALL)
    location = re.search(r"^( *location / \{\n.*?^ *\}\n)", recipe.group(1), re.MULTILINE | re.DOTALL).group(1)
    assert README_UPSTREAM in location
    return location.replace(README_UPSTREAM, "{upstream}")


def nginx_config(directory, port, upstream):
    """A configuration of its own: every path in `directory`, the README's location on `port`."""
    user = "user root;\n" if os.geteuid() == 0 else ""
    temp = "\n".join(
        f"    {kind}_temp_path {directory / kind};" for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
    )
    location = readme_location().replace("{upstream}", upstream)
    return (
        f"{user}worker_processes 1;\npid {directory / 'nginx.pid'};\nerror_log {directory / 'error.log'};\n"
        f"events {{ worker_connections 64; }}\n"
        f"http {{\n    access_log off;\n{temp}\n"
        f"    server {{\n        listen 127.0.0.1:{port};\n        server_name {PUBLIC};\n{location}    }}\n}}\n"
    )


@pytest.fixture(scope="module")
def proxied(tmp_path_factory):
    """(client, public URL): a dashboard on 127.0.0.1 told PUBLIC, behind nginx on a port of its own."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    workdir = tmp_path_factory.mktemp("reverse-proxy")
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(workdir)
        patch.delenv("TAVRIN_CONFIG", raising=False)
        patch.delenv("TAVRIN_ENV", raising=False)
        patch.delenv("TAVRIN_CONTROL_PLANE_HOSTS", raising=False)
        tv = tavrin.Tavrin(
            f"sqlite:///{workdir / 'dashboard.db'}",
            control_plane_sse_interval=LIVE_INTERVAL,
            control_plane_hosts=[PUBLIC],
        )
    with contextlib.ExitStack() as stack:
        stack.callback(tv.close)
        tv.create_tables()
        tv.perform_later(Mailer, 1)
        upstream = free_port()
        tv.start_control_plane(f"127.0.0.1:{upstream}")
        wait_until_listening(upstream)

        port = free_port()
        config = workdir / "nginx.conf"
        config.write_text(nginx_config(workdir, port, f"127.0.0.1:{upstream}"))
        proxy = subprocess.Popen(
            [nginx, "-c", str(config), "-p", str(workdir), "-e", str(workdir / "error.log"), "-g", "daemon off;"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )

        def stop():
            proxy.terminate()
            proxy.wait(timeout=30)

        stack.callback(stop)
        wait_until_listening(port)
        yield tv, f"http://{PUBLIC}:{port}"


@pytest.fixture(scope="module")
def public_browser(playwright):
    """A chromium in which every name under example.test resolves to 127.0.0.1."""
    chromium = launch_chromium(playwright, "--host-resolver-rules=MAP *.example.test 127.0.0.1")
    yield chromium
    chromium.close()


# One test: the suite's workers would each start nginx for a test of this module they are handed.
def test_behind_the_proxy_pages_actions_and_events_go_through_and_foreign_requests_are_refused(
    proxied, public_browser
):
    tv, public = proxied
    with open_page(public_browser) as record:
        page = record.page
        assert page.goto(public + "/queues", wait_until="load").status == 200
        expect(status_cell(page, "default")).to_have_text("Active")
        toggle(page, "default", "Pause")
        expect(status_cell(page, "default")).to_have_text("Paused")
        assert tv.paused_queues() == ["default"]

        status, content_type, text = page.evaluate(TWO_EVENTS)
        assert status == 200 and content_type.startswith("text/event-stream")
        assert text.count("\ndata:") + text.startswith("data:") >= 2, text
        assert [p for p in record.problems() if not p.endswith("net::ERR_ABORTED")] == []

        response = page.goto(public.replace(PUBLIC, OTHER) + "/queues", wait_until="load")
        assert response.status == 421 and "loopback" in page.content()

        form = f'<form method="post" action="{public}/queues/default/resume"><button>Resume</button></form>'
        page.route(ATTACKER, lambda route: route.fulfill(content_type="text/html", body=form))
        page.goto(ATTACKER, wait_until="load")
        with page.expect_response(lambda response: response.request.method == "POST") as answer:
            page.get_by_role("button", name="Resume").click()
        assert answer.value.status == 403
        assert tv.paused_queues() == ["default"]
