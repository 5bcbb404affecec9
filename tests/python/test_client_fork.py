import fcntl
import functools
import gc
import http.client
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback
from pathlib import Path

import pytest

from conftest import child_environment, free_port, socket_descriptors, tcp_sockets
from enqueue_checks import stored_job
from tavrin import ActiveJob, AsgiRequest, Tavrin


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_get_instance_is_one_client_per_exact_url(no_queue_file, tmp_path):
    url = f"sqlite:///{tmp_path / 'instance.db'}"
    client = Tavrin.get_instance(url)
    assert Tavrin.get_instance(url=url) is client
    assert type(client) is Tavrin
    # Another spelling of the same database is another key.
    other = Tavrin.get_instance(url.replace("sqlite", "SQLite"))
    assert other is not client
    with pytest.raises(TypeError, match="url"):
        Tavrin.get_instance(42)
    other.close()
    client.close()


def test_get_instance_keeps_a_closed_client(no_queue_file, tmp_path):
    url = f"sqlite:///{tmp_path / 'closed.db'}"
    client = Tavrin.get_instance(url)
    client.close()
    assert Tavrin.get_instance(url) is client
    with pytest.raises(RuntimeError, match="closed"):
        client.ping()


def test_reset_removes_the_registered_client(no_queue_file, tmp_path):
    url = f"sqlite:///{tmp_path / 'reset.db'}"
    registered = Tavrin.get_instance(url)
    direct = Tavrin(url)
    direct.reset_after_fork()
    fresh = Tavrin.get_instance(url)
    assert fresh is not registered
    assert Tavrin.get_instance(url) is fresh
    for client in (registered, direct, fresh):
        client.close()


def test_reset_in_the_same_process_releases_the_previous_runtime(no_queue_file):
    gc.collect()
    baseline = thread_count()
    client = Tavrin("sqlite::memory:")
    assert client.reset_after_fork() is None
    assert thread_count() == baseline + 16
    assert client.ping() is True
    del client
    gc.collect()
    assert thread_count() == baseline


def test_handlers_survive_a_reset(no_queue_file):
    calls = []
    client = Tavrin("sqlite::memory:")
    client.on_start(lambda: calls.append("start"))
    client.on_stop(lambda: calls.append("stop"))
    client.reset_after_fork()
    client.invoke_start_handlers()
    client.invoke_stop_handlers()
    assert calls == ["start", "stop"]
    client.close()


def test_failed_reconnect_can_be_retried(no_queue_file, tmp_path):
    folder = tmp_path / "data"
    folder.mkdir()
    client = Tavrin(f"sqlite:///{folder / 'jobs.db'}")
    shutil.rmtree(folder)
    with pytest.raises(ConnectionError, match="^Database reconnect after fork failed: "):
        client.reset_after_fork()
    folder.mkdir()
    client.reset_after_fork()
    assert client.ping() is True
    client.close()


INHERITED = r"^Tavrin client was inherited through fork\(\): call reset_after_fork\(\) first$"


def dashboard_health(client):
    return client.handle_control_plane_request(AsgiRequest("GET", "/health", "", [], b"", ""))[0]


def run_child(work):
    """Runs `work` in a forked child; its exit status: 0, or 1 with the traceback on standard error."""
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            work()
            status = 0
        except BaseException:
            traceback.print_exc()
        os._exit(status)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


# GCC 12's AddressSanitizer allocator is not fork-safe: a child forked while
# another thread allocates can inherit its lock and hang in its first malloc.
FORKS_WHILE_THREADS_ALLOCATE = pytest.mark.skipif(
    bool(os.environ.get("TAVRIN_SANITIZER_RUN")), reason="fork while threads allocate under ASan"
)


@FORKS_WHILE_THREADS_ALLOCATE
def test_fork_reset_while_the_parent_keeps_working(database, no_queue_file, connections_to):
    client = Tavrin(database.url, table_name_prefix=database.prefix, db_min_connections=1, db_max_connections=1)
    assert client.create_tables() is True
    assert dashboard_health(client) == 200  # opens the dashboard's own connection
    parent_sessions = connections_to(database.port) if database.port else set()

    stop = threading.Event()
    pings = []

    def keep_pinging():
        while not stop.is_set():
            pings.append(client.ping())

    pinger = threading.Thread(target=keep_pinging)
    pinger.start()

    def child():
        # Until the reset, the inherited client touches nothing of the parent's.
        for call in (client.ping, client.close, lambda: client.perform_all_later([])):
            with pytest.raises(RuntimeError, match=INHERITED):
                call()
        client.reset_after_fork()
        assert client.ping() is True
        assert client.create_tables() is True
        assert dashboard_health(client) == 200
        client.close()

    try:
        status = run_child(child)
    finally:
        stop.set()
        pinger.join()
    assert status == 0
    assert pings and all(pings)
    assert client.ping() is True
    assert client.create_tables() is True
    assert dashboard_health(client) == 200
    # The same sessions, still served: the child ended none of them.
    assert parent_sessions <= connections_to(database.port)
    client.close()


@FORKS_WHILE_THREADS_ALLOCATE
@pytest.mark.parametrize("method, args", [("pick_job", ()), ("drain_one", ()), ("drain_batch", (1,))])
def test_a_child_of_a_worker_process_refuses_the_hand_over_until_the_reset(database, no_queue_file, method, args):
    client = Tavrin(database.url, table_name_prefix=database.prefix, db_min_connections=1, db_max_connections=1)
    assert client.create_tables() is True
    client.spawn_all()

    def child():
        signal.alarm(60)  # a pick_job() that waits ends the child here
        with pytest.raises(RuntimeError, match=INHERITED):
            getattr(client, method)(*args)

    try:
        assert run_child(child) == 0
        # The child sent nothing over the parent's connection.
        assert client.ping() is True
    finally:
        client.close()


@FORKS_WHILE_THREADS_ALLOCATE
def test_forks_while_the_parent_writes_leave_every_child_a_working_database(database, no_queue_file):
    # Parent threads are inside the database (SQLite: inside its library and its
    # transactions) at every fork; each child still resets, enqueues and pings.
    from tavrin import ActiveJob

    client = Tavrin(database.url, table_name_prefix=database.prefix, db_max_connections=3)
    assert client.create_tables() is True

    class ForkJob(ActiveJob):
        def perform(self, n):
            pass

    client.register_job(ForkJob)
    stop = threading.Event()
    errors = []

    def keep_enqueueing():
        while not stop.is_set():
            try:
                client.perform_later(ForkJob, 1)
            except Exception as error:  # noqa: BLE001 - collected for the assertion
                errors.append(error)
            time.sleep(0.001)  # room for the child's own writes to the same SQLite file

    writers = [threading.Thread(target=keep_enqueueing) for _ in range(3)]
    for writer in writers:
        writer.start()

    def child():
        signal.alarm(20)  # a hang ends the child instead of the test run
        client.reset_after_fork()
        client.perform_later(ForkJob, 2)
        assert client.ping() is True

    try:
        statuses = [run_child(child) for _ in range(8)]
    finally:
        stop.set()
        for writer in writers:
            writer.join()
    assert statuses == [0] * 8
    assert errors == []
    client.close()



STORM = Path(__file__).with_name("fork_storm.py")


@FORKS_WHILE_THREADS_ALLOCATE
def test_children_leaving_through_sys_exit_all_end_while_the_parent_runs_the_module(database, no_queue_file):
    # sys.exit() runs the C library's exit handlers, and one of them (a library the MySQL client brings in,
    # loaded on every backend) frees a locale: a child must not inherit that lock held by a thread of ours.
    storm = subprocess.run(
        [sys.executable, str(STORM), database.url, database.prefix, "120", "60"],
        env=child_environment(TAVRIN_LOG="warn"),
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert storm.stdout.splitlines()[-1:] == ["ended 120 hung 0 failed 0"], storm.stdout + storm.stderr
    assert storm.returncode == 0


class FollowUp(ActiveJob):
    def perform(self, step):
        pass


def stored_step(database, job_id):
    return stored_job(database, job_id)["arguments"]["arguments"]["arguments"]


def test_a_class_registered_before_the_fork_enqueues_itself_after_the_reset(database, no_queue_file):
    # Job code enqueues follow-up jobs through the class in supervised children.
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.create_tables() is True
    client.register_job(FollowUp)
    read, write = os.pipe()

    def child():
        with pytest.raises(RuntimeError, match="inherited through fork"):
            FollowUp.perform_later("before the reset")
        client.reset_after_fork()
        os.write(write, str(FollowUp.perform_later("child").id).encode())

    status = run_child(child)
    os.close(write)
    child_job_id = int(os.read(read, 64) or b"0")
    os.close(read)
    assert status == 0
    assert stored_step(database, child_job_id) == ["child"]
    assert stored_step(database, FollowUp.perform_later("parent").id) == ["parent"]
    client.close()


# What an inherited client still does: the reset, and the shutdown that a signal
# handler inherited from the parent calls (it waits for nothing of the parent's
# and ends the child).
STILL_ANSWERED = {"reset_after_fork", "graceful_shutdown"}
ARGUMENTS = {"start_control_plane": ("127.0.0.1:0",)}


def instance_methods():
    return sorted(
        name
        for name, member in vars(Tavrin).items()
        if type(member).__name__ == "method_descriptor" and name not in STILL_ANSWERED
    )


def outcome(call):
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - every outcome is reported
        return f"{type(error).__name__}: {error}"
    return "returned"


def eventually(check, deadline=60.0):
    end = time.monotonic() + deadline
    while not check():
        assert time.monotonic() < end, "never happened"
        time.sleep(0.05)


def served_connection(port):
    """A kept-alive connection to the dashboard on `port`, after one answered request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    assert answered(connection)
    return connection


def answered(connection):
    """True when the dashboard answers a request over `connection` (with its 404: no database work)."""
    connection.request("GET", "/nowhere")
    answer = connection.getresponse()
    answer.read()
    return answer.status == 404


def dashboard_sockets(port):
    """This process's sockets on local port `port`: {inode: state}, "0A" the listener, "01" an accepted connection."""
    own = socket_descriptors()
    return {inode: state for local, _, state, inode in tcp_sockets() if local == port and inode in own}


@FORKS_WHILE_THREADS_ALLOCATE
def test_every_call_of_an_inherited_client_refuses_at_once_and_works_after_the_reset(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.create_tables() is True
    client.spawn_all()
    client.start_control_plane(f"127.0.0.1:{free_port()}")
    names = instance_methods()
    worker_threads = client.worker_threads
    assert {"spawn_all", "spawn_job_claim_poller", "spawn_dispatcher", "spawn_scheduler", "quiet"} <= set(names)
    assert {"setup_signal_handler", "start_control_plane", "close", "ping", "perform_later"} <= set(names)
    read, write = os.pipe()
    child_port = free_port()

    def child():
        signal.alarm(120)  # a call that hangs ends the child, and the lines written so far tell which
        for name in names:
            told = outcome(lambda: getattr(client, name)(*ARGUMENTS.get(name, ())))
            os.write(write, f"{name}\t{told}\n".encode())
        # What it holds may still be read.
        assert (client.is_quiet, client.worker_threads) == (False, worker_threads)
        assert repr(client).startswith("Tavrin(url=")

        client.reset_after_fork()
        assert client.spawn_all() is None
        # The scheduler has no recurring task here and registers no process.
        eventually(lambda: None not in (client.current_worker_process_id(), client.current_dispatcher_process_id()))
        assert client.quiet() is None and client.is_quiet
        assert client.setup_signal_handler() is None
        assert isinstance(signal.getsignal(signal.SIGUSR1), functools.partial)
        assert client.start_control_plane(f"127.0.0.1:{child_port}") is None
        served_connection(child_port).close()
        client.close()
        os.write(write, b"reset\tworked\n")

    try:
        status = run_child(child)
        os.close(write)
        with os.fdopen(read) as lines:
            told = dict(line.rstrip("\n").split("\t") for line in lines)
        refused = "RuntimeError: Tavrin client was inherited through fork(): call reset_after_fork() first"
        assert told == {**{name: refused for name in names}, "reset": "worked"}
        assert status == 0
        # The parent's roles and dashboard went on.
        assert client.ping() is True
        assert not client.is_quiet
    finally:
        client.close()


@FORKS_WHILE_THREADS_ALLOCATE
@pytest.mark.parametrize("reset", [False, True], ids=["inherited", "reset"])
def test_a_forked_child_holds_none_of_the_dashboard_sockets(no_queue_file, reset):
    client = Tavrin("sqlite::memory:")
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    connection = served_connection(port)
    served = dashboard_sockets(port)
    assert sorted(served.values()) == ["01", "0A"]  # the listener and the kept-alive connection

    def child():
        signal.alarm(60)
        if reset:
            client.reset_after_fork()
        assert not served.keys() & socket_descriptors().keys()

    try:
        assert run_child(child) == 0
        # The child closed its copies only: the parent's connection is still served.
        assert answered(connection)
    finally:
        connection.close()
        client.close()


def test_the_dashboard_sockets_are_closed_on_exec(no_queue_file):
    client = Tavrin("sqlite::memory:")
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    connection = served_connection(port)
    try:
        descriptors = socket_descriptors()
        flags = {
            state: [close_on_exec(fd) for fd in descriptors[inode]] for inode, state in dashboard_sockets(port).items()
        }
        assert flags == {"0A": [True], "01": [True]}
    finally:
        connection.close()
        client.close()


def close_on_exec(fd):
    return bool(fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC)


@pytest.mark.parametrize("database", ["postgres"], indirect=True)
def test_the_socket_the_notification_listener_watches_is_closed_on_exec(database, no_queue_file):
    client = Tavrin(database.url, table_name_prefix=database.prefix)
    assert client.create_tables() is True
    client.spawn_all()

    def to_the_server():
        own = socket_descriptors()
        return [own[inode] for _, remote, _, inode in tcp_sockets() if remote == database.port and inode in own]

    try:
        # The LISTEN connection's socket, and the copy of it that the event loop watches.
        eventually(lambda: any(len(descriptors) == 2 for descriptors in to_the_server()))
        assert all(close_on_exec(fd) for descriptors in to_the_server() for fd in descriptors)
    finally:
        client.close()


@FORKS_WHILE_THREADS_ALLOCATE
def test_the_port_is_free_again_when_the_parent_stops_serving_while_a_child_lives(no_queue_file):
    client = Tavrin("sqlite::memory:")
    port = free_port()
    client.start_control_plane(f"127.0.0.1:{port}")
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(write)
        signal.alarm(120)
        os.read(read, 1)  # lives until the parent is done
        os._exit(0)
    os.close(read)
    successor = None
    try:
        client.close()
        successor = Tavrin("sqlite::memory:")
        successor.start_control_plane(f"127.0.0.1:{port}")
        connection = served_connection(port)
        connection.close()
    finally:
        os.close(write)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
        if successor:
            successor.close()
