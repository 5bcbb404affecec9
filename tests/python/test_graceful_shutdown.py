"""quiet() and graceful_shutdown() called by a child process itself."""

import subprocess
import sys
import textwrap
import time

from conftest import child_environment

PROGRAM = """
import atexit, pathlib, sys
from tavrin import Tavrin
client = Tavrin("sqlite::memory:", shutdown_timeout=2)
atexit.register(lambda: pathlib.Path(sys.argv[1]).write_text("atexit ran"))

def failing():
    print("failing shutdown handler", flush=True)
    raise ValueError("handler broke")

def needs_argument(value):
    print("never called", flush=True)

def registers_another():
    print("first shutdown handler", flush=True)
    client.on_shutdown(lambda: print("late handler", flush=True))

client.on_stop(lambda: print("stop handler", flush=True))
client.on_shutdown(registers_another)
client.on_shutdown(failing)
client.on_shutdown(needs_argument)
client.on_shutdown(lambda: print("last shutdown handler", flush=True))
print(f"quiet={client.quiet()!r} {client.quiet()!r} {client.is_quiet}", flush=True)
print("buffered before the shutdown")  # stdout is a pipe: held in Python's buffer
try:
    client.graceful_shutdown()
finally:
    print("finally ran", flush=True)
"""


def test_graceful_shutdown_runs_the_handlers_in_order_and_exits_zero(no_queue_file, tmp_path):
    started = time.monotonic()
    atexit_file = tmp_path / "atexit.txt"
    ended = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(PROGRAM), str(atexit_file)],
        env=child_environment(TAVRIN_LOG="debug"),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert ended.returncode == 0, ended.stderr
    # Nothing to wait for: no task was spawned.
    assert time.monotonic() - started < 2 + 10
    lines = ended.stdout.splitlines()

    def index_of(text):
        return next(i for i, line in enumerate(lines) if text in line)

    assert "quiet=None None True" in lines
    assert sum("Tavrin entering quiet mode" in line for line in lines) == 1
    order = [
        "Graceful shutdown initiated",
        "stop handler",
        "first shutdown handler",
        "failing shutdown handler",
        "Error calling shutdown handler: PyErr { type: <class 'ValueError'>, value: ValueError('handler broke')",
        "Error calling shutdown handler: PyErr { type: <class 'TypeError'>",
        "last shutdown handler",
        "Waiting for 0 tasks to exit gracefully",
        "All tasks have exited gracefully",
    ]
    positions = [index_of(text) for text in order]
    assert positions == sorted(positions), lines
    # The handlers ran from a copy of the list: one registered meanwhile waits for a later shutdown.
    for absent in ("late handler", "never called", "finally ran"):
        assert not any(absent in line for line in lines), absent
    # What the interpreter's exit would do still happens: atexit functions and the streams' buffers.
    assert atexit_file.read_text() == "atexit ran"
    assert "buffered before the shutdown" in lines
    assert ended.stderr == ""
