import gc
import os
import shutil
import signal
import threading
import time
import traceback

import pytest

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
