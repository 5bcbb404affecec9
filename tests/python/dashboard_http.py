"""Talking to a dashboard: HTTP to its server on a loopback port, or a request handed to a client's bridge."""

import http.client

import tavrin


def ask(client, method, path, query="", headers=(), base_path=""):
    """The bridge's (status, headers, body) triple for one request."""
    return client.handle_control_plane_request(tavrin.AsgiRequest(method, path, query, list(headers), b"", base_path))


def request(port, method, target, headers=None):
    """The status, the headers (names in lower case) and the body of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, target, headers=headers or {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()
