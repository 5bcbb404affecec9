"""The dashboard inside your own ASGI application, under a path prefix.

    import tavrin
    from asgi_app import dashboard_app

    client = tavrin.Tavrin("postgres://localhost/app")
    app = dashboard_app(client, prefix="/admin/jobs")

Serve `app` with any ASGI server (uvicorn, hypercorn, ...) or route the prefix
to it from your framework. Each request is answered by the client on a worker
thread, so the event loop never waits for the database. The live statistics
stream is not served this way (the page falls back to polling); start the
dashboard's own server with `client.start_control_plane("127.0.0.1:9000")`
for that.

Run it on its own:

    TAVRIN_URL=sqlite:///jobs.db uvicorn --factory asgi_app:app_from_environment
"""

import asyncio
import os
from urllib.parse import quote

import tavrin


def dashboard_app(client, prefix=""):
    """An ASGI callable that serves the dashboard of `client` below `prefix` ("" or "/name...", as in URLs)."""
    prefix = prefix.rstrip("/")

    async def app(scope, receive, send):
        if scope["type"] == "lifespan":
            await _lifespan(receive, send)
            return
        if scope["type"] != "http":
            return
        root_path = scope.get("root_path", "")
        path = _path_as_sent(scope)
        if root_path and path.startswith(root_path):
            path = path[len(root_path):]
        if prefix:
            if path != prefix and not path.startswith(prefix + "/"):
                await _answer(send, 404, [], b"")
                return
            path = path[len(prefix):] or "/"
        request = tavrin.AsgiRequest(
            scope["method"],
            path,
            scope.get("query_string", b"").decode("latin-1"),
            list(scope.get("headers", [])),
            await _read_body(receive),
            root_path + prefix,
        )
        status, headers, body = await asyncio.to_thread(client.handle_control_plane_request, request)
        await _answer(send, status, headers, body)

    return app


def _path_as_sent(scope):
    """The request path still percent-encoded, as the bridge takes it.

    The decoded `path` cannot tell a queue named "x/y" (sent as x%2Fy) from two
    segments, so the server's `raw_path` is used when it gives one.
    """
    raw_path = scope.get("raw_path")
    if raw_path is not None:
        return raw_path.decode("latin-1")
    return quote(scope["path"], safe="/!$&'()*+,;=:@")


def app_from_environment():
    """The whole application from TAVRIN_URL, at the root (for `uvicorn --factory`)."""
    return dashboard_app(tavrin.Tavrin(os.environ["TAVRIN_URL"]))


async def _read_body(receive):
    chunks = []
    while True:
        message = await receive()
        if message["type"] == "http.disconnect":
            break
        chunks.append(message.get("body", b""))
        if not message.get("more_body", False):
            break
    return b"".join(chunks)


async def _answer(send, status, headers, body):
    await send({"type": "http.response.start", "status": status, "headers": headers})
    await send({"type": "http.response.body", "body": body})


async def _lifespan(receive, send):
    while True:
        message = await receive()
        if message["type"] == "lifespan.startup":
            await send({"type": "lifespan.startup.complete"})
        elif message["type"] == "lifespan.shutdown":
            await send({"type": "lifespan.shutdown.complete"})
            return
