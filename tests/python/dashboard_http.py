"""Talking HTTP to a dashboard server on a loopback port."""

import http.client


def request(port, method, target, headers=None):
    """The status, the headers (names in lower case) and the body of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, target, headers=headers or {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()
