"""Shared fixtures: the three databases every database test runs on.

PostgreSQL and MySQL come from TAVRIN_TEST_POSTGRES_URL / TAVRIN_TEST_MYSQL_URL
(defaults: the local servers, database "test"), SQLite is a fresh file. A
server that cannot be reached fails the test: database tests are never skipped.
Each test gets its own table prefix, and its tables are dropped afterwards.
"""

import contextlib
import os
import socket
import subprocess
import time
import sys
import threading
import urllib.parse
import uuid
from pathlib import Path

import pytest

import tavrin

POSTGRES_URL = os.environ.get("TAVRIN_TEST_POSTGRES_URL", "postgres://postgres@127.0.0.1:5432/test")
MYSQL_URL = os.environ.get("TAVRIN_TEST_MYSQL_URL", "mysql://root@127.0.0.1:3306/test")
BACKENDS = ["postgres", "mysql", "sqlite"]
CATALOG_QUERIES = {
    "tables": {
        "postgres": "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()",
        "mysql": "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()",
        "sqlite": "SELECT name FROM sqlite_master WHERE type = 'table'",
    },
    "indexes": {
        "postgres": "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()",
        "mysql": "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE()",
        "sqlite": "SELECT name FROM sqlite_master WHERE type = 'index'",
    },
}


class Database:
    """One test database, reached from outside the module through the backend's own client program."""

    def __init__(self, backend, url, prefix):
        self.backend = backend
        self.url = url
        self.prefix = prefix
        parsed = urllib.parse.urlsplit(url)
        self.host = parsed.hostname
        self.port = parsed.port

    def client_command(self):
        """The backend's client program on this database, printing rows as tab-separated texts; SQL goes on stdin."""
        if self.backend == "postgres":
            return ["psql", self.url, "-X", "-q", "-tA", "-F", "\t", "-v", "ON_ERROR_STOP=1"]
        if self.backend == "mysql":
            parsed = urllib.parse.urlsplit(self.url)
            command = ["mariadb", "-h", parsed.hostname, "-P", str(parsed.port or 3306)]
            command += ["-u", parsed.username or "root"]
            if parsed.password:
                command.append(f"-p{urllib.parse.unquote(parsed.password)}")
            return command + ["-N", "-B", "-n", parsed.path.lstrip("/")]
        # The module's own connections may hold the write lock a moment: wait for it as they do.
        return ["sqlite3", "-separator", "\t", "-bail", "-cmd", ".timeout 10000", self.url.removeprefix("sqlite:///")]

    def table(self, name):
        """This test's table `name` (jobs, ready_executions, ...), quoted for the backend."""
        quote = "`" if self.backend == "mysql" else '"'
        return f"{quote}{self.prefix}_{name}{quote}"

    def query(self, sql):
        """Rows of `sql`, each a list of column texts."""
        result = subprocess.run(self.client_command(), input=sql, check=True, capture_output=True, text=True)
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def session(self):
        """The client program, open for `run_in_session`."""
        return subprocess.Popen(self.client_command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    @contextlib.contextmanager
    def held_transaction(self, sql):
        """A transaction of the client program that has run `sql` (the other side of a race) and holds what it
        took until the block ends, then commits."""
        begin = "BEGIN IMMEDIATE;" if self.backend == "sqlite" else "BEGIN;"
        process = self.session()
        try:
            run_in_session(process, f"{begin}\n{sql}")
            yield
            process.stdin.write("COMMIT;\n")
        finally:
            process.stdin.close()
            process.stdout.read()
            assert process.wait(timeout=30) == 0

    def tables(self):
        """The names of this test's tables, sorted."""
        return self._catalog_names("tables", (self.prefix + "_",))

    def indexes(self):
        """The names of this test's secondary indexes, sorted."""
        return self._catalog_names("indexes", ("idx_" + self.prefix, "index_" + self.prefix))

    def _catalog_names(self, kind, heads):
        rows = self.query(CATALOG_QUERIES[kind][self.backend])
        return sorted(row[0] for row in rows if row[0].startswith(heads))

    def drop_tables(self):
        tables = self.tables()
        if not tables or self.backend == "sqlite":
            return
        if self.backend == "postgres":
            self.query("DROP TABLE IF EXISTS " + ", ".join(f'"{name}"' for name in tables) + " CASCADE")
        else:
            self.query("SET FOREIGN_KEY_CHECKS = 0; DROP TABLE IF EXISTS " + ", ".join(f"`{name}`" for name in tables))


# A row the client program prints after the statements before it: they have run.
RAN = "statements ran"


def run_in_session(process, sql):
    """Has an open client program (`Database.session`) run `sql`; returns its output lines once it has."""
    process.stdin.write(f"{sql}\nSELECT '{RAN}';\n")
    process.stdin.flush()
    lines = []
    for line in process.stdout:
        if line.strip() == RAN:
            return lines
        lines.append(line.rstrip("\n"))
    raise AssertionError(f"the client program ended before it ran the statements: {lines}")


def child_environment(**overrides):
    """The environment for a Python child process that imports this build of the module from any directory."""
    environment = {name: value for name, value in os.environ.items() if not name.startswith("TAVRIN_")}
    search_path = [os.path.dirname(tavrin.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    environment["PYTHONPATH"] = os.pathsep.join(search_path)
    return {**environment, **overrides}


def free_port():
    """A loopback port nothing listens on now."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for(condition, timeout=30.0):
    """Whether `condition()` came to hold within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def wait_until_listening(port, deadline=30.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise AssertionError(f"nothing listens on port {port}")


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def example_app(client, prefix):
    """`client`'s dashboard through the example ASGI adapter, mounted under `prefix`."""
    sys.path.insert(0, str(EXAMPLES))
    try:
        from asgi_app import dashboard_app
    finally:
        sys.path.remove(str(EXAMPLES))
    return dashboard_app(client, prefix=prefix)


@contextlib.contextmanager
def asgi_server(client, prefix):
    """`client`'s dashboard through the example ASGI adapter under `prefix`, served by uvicorn; yields its port."""
    uvicorn = pytest.importorskip("uvicorn", reason="uvicorn comes with requirements-dev.txt")
    port = free_port()
    config = uvicorn.Config(example_app(client, prefix), host="127.0.0.1", port=port, log_level="warning")
    server = uvicorn.Server(config)
    thread = threading.Thread(target=server.run)
    thread.start()
    try:
        wait_until_listening(port)
        yield port
    finally:
        server.should_exit = True
        thread.join()


def unique_prefix():
    return "t" + uuid.uuid4().hex[:12]


@pytest.fixture(params=BACKENDS)
def database(request, tmp_path):
    backend = request.param
    if backend == "postgres":
        url = POSTGRES_URL
    elif backend == "mysql":
        url = MYSQL_URL
    else:
        url = f"sqlite:///{tmp_path / 'test.db'}"
    db = Database(backend, url, unique_prefix())
    yield db
    db.drop_tables()


@pytest.fixture
def client(database, no_queue_file):
    """A client on the test database with its job tables created; closed afterwards."""
    tv = tavrin.Tavrin(database.url, table_name_prefix=database.prefix)
    tv.create_tables()
    yield tv
    tv.close()


@pytest.fixture
def sqlite_client(tmp_path, no_queue_file):
    """A client on a fresh SQLite file, dash.db, without its tables; closed afterwards."""
    tv = tavrin.Tavrin(f"sqlite:///{tmp_path / 'dash.db'}")
    yield tv
    tv.close()


@pytest.fixture
def mounted_dashboard(sqlite_client):
    """sqlite_client's dashboard under /admin/jobs through the example ASGI adapter; yields its port."""
    with asgi_server(sqlite_client, "/admin/jobs") as port:
        yield port


@pytest.fixture
def no_queue_file(tmp_path, monkeypatch):
    """A working directory without a queue file, and no environment that points to one."""
    workdir = tmp_path / "workdir"
    workdir.mkdir()
    monkeypatch.chdir(workdir)
    monkeypatch.delenv("TAVRIN_CONFIG", raising=False)
    monkeypatch.delenv("TAVRIN_ENV", raising=False)
    return workdir


def socket_descriptors():
    """This process's sockets: {inode (text): [descriptor, ...]}."""
    sockets = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.setdefault(target[len("socket:[") : -1], []).append(int(fd))
    return sockets


def tcp_sockets():
    """The TCP sockets of this machine's network namespace: (local port, remote port, state, inode) each,
    the state as the kernel writes it ("01" established, "0A" listening)."""
    for table in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
                yield int(local.rsplit(":", 1)[1], 16), int(remote.rsplit(":", 1)[1], 16), state, inode


def established_connections(port):
    """Local ports of this process's established TCP connections to `port`."""
    inodes = socket_descriptors()
    return {
        local for local, remote, state, inode in tcp_sockets() if inode in inodes and remote == port and state == "01"
    }


@pytest.fixture
def connections_to():
    """established_connections(port): what a database server still serves this process."""
    return established_connections


class CapturedOutput:
    """Everything the process wrote to stdout since the test began (the module logs there)."""

    def __init__(self, capfd):
        self.capfd = capfd
        self.seen = []

    def text(self):
        self.seen.append(self.capfd.readouterr().out)
        return "".join(self.seen)


@pytest.fixture
def output(capfd):
    return CapturedOutput(capfd)
