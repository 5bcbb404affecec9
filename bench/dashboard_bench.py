"""Dashboard requests per second and latency, on the dashboard's own server
and through the request bridge (examples/asgi_app.py under uvicorn).

For each host and each path, 1 and 64 clients each keep one connection open
and send requests one after another for --seconds; the table shows requests
per second, the median and 99th-percentile latency and the status answered
(a path whose handler has not landed yet answers 404 and is measured as such).

    PYTHONPATH=build/dev .venv/bin/python bench/dashboard_bench.py [--seconds 2]

Both hosts run in processes of their own over one SQLite file, so the clients
here do not compete with them for the interpreter lock.
"""

import argparse
import asyncio
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PATHS = ["/static/chart.min.js", "/health", "/"]
CLIENTS = [1, 64]

SERVER = """
import sys, tavrin
tv = tavrin.Tavrin(sys.argv[1])
tv.create_tables()
tv.start_control_plane(sys.argv[2])
print("ready", flush=True)
sys.stdin.read()
tv.close()
"""

BRIDGE = """
import sys, tavrin, uvicorn
sys.path.insert(0, sys.argv[3])
from asgi_app import dashboard_app
tv = tavrin.Tavrin(sys.argv[1])
tv.create_tables()
host, port = sys.argv[2].rsplit(":", 1)
uvicorn.run(dashboard_app(tv), host=host, port=int(port), log_level="warning", access_log=False)
"""


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until_listening(port, deadline=30.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on port {port}")


async def read_response(reader):
    """The status of one response, its body read to the end (length or chunked)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:] if line)}
    if "content-length" in fields:
        await reader.readexactly(int(fields["content-length"]))
    elif fields.get("transfer-encoding") == "chunked":
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            await reader.readexactly(size + 2)
            if size == 0:
                break
    return status


async def one_client(port, path, until, latencies, statuses):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    message = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    try:
        while time.monotonic() < until:
            start = time.perf_counter()
            writer.write(message)
            statuses.add(await read_response(reader))
            latencies.append(time.perf_counter() - start)
    finally:
        writer.close()


async def measure(port, path, clients, seconds):
    latencies, statuses = [], set()
    until = time.monotonic() + seconds
    started = time.perf_counter()
    await asyncio.gather(*(one_client(port, path, until, latencies, statuses) for _ in range(clients)))
    elapsed = time.perf_counter() - started
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    return len(latencies) / elapsed, statistics.median(latencies), p99, sorted(statuses)


def start_host(script, url, port):
    args = [sys.executable, "-c", script, url, f"127.0.0.1:{port}", str(ROOT / "examples")]
    environment = {**os.environ, "TAVRIN_LOG": "warn"}
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=environment)
    wait_until_listening(port)
    return process


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="length of each measurement")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        url = f"sqlite:///{tmp}/dashboard.db"
        rows = []
        for host, script in (("server", SERVER), ("bridge", BRIDGE)):
            port = free_port()
            process = start_host(script, url, port)
            try:
                for path in PATHS:
                    for clients in CLIENTS:
                        rate, p50, p99, statuses = asyncio.run(measure(port, path, clients, options.seconds))
                        rows.append((host, path, clients, rate, p50, p99, statuses))
            finally:
                process.stdin.close()
                process.terminate()
                process.wait(timeout=30)
    print(f"{'host':<7} {'path':<22} {'clients':>7} {'req/s':>10} {'p50 ms':>8} {'p99 ms':>8}  status")
    for host, path, clients, rate, p50, p99, statuses in rows:
        status = ",".join(map(str, statuses))
        print(f"{host:<7} {path:<22} {clients:>7} {rate:>10,.0f} {p50 * 1e3:>8.2f} {p99 * 1e3:>8.2f}  {status}")


if __name__ == "__main__":
    main()
