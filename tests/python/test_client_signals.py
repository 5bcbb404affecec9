"""Signals delivered to a child process that installed the client's handler."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import child_environment

# The child prints "ready" once its handlers are installed, then waits for signals.
PRELUDE = """
import os, signal, sys, time
from tavrin import Tavrin
client = Tavrin("sqlite::memory:", shutdown_timeout=1)
client.on_stop(lambda: print("stop handler", flush=True))
client.on_shutdown(lambda: print("shutdown handler", flush=True))
"""

WAIT = """
client.setup_signal_handler()
print("ready", flush=True)
for _ in range(1000):
    time.sleep(0.01)
print("not ended by the signal", flush=True)
sys.exit(3)
"""


def start(body, stdin=subprocess.DEVNULL, cwd=None):
    return subprocess.Popen(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
        env=child_environment(TAVRIN_LOG="debug"),
        cwd=cwd,
        stdin=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def wait_ready(process):
    """The child's output lines up to "ready"."""
    lines = []
    for line in process.stdout:
        if line.strip() == "ready":
            return lines
        lines.append(line.rstrip("\n"))
    raise AssertionError(f"child ended before it was ready: {process.communicate()[1]}")


def deliver(process, signum):
    """Sends `signum` once the child is ready; its exit status, output lines and standard error."""
    before = wait_ready(process)
    process.send_signal(signum)
    out, err = process.communicate(timeout=30)
    return process.returncode, before + out.splitlines(), err


def index_of(lines, text):
    return next(i for i, line in enumerate(lines) if text in line)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_terminate_and_interrupt_shut_down_gracefully(no_queue_file, signum):
    status, lines, err = deliver(start(WAIT), signum)
    assert status == 0, err
    order = [
        f"Received signal {int(signum)}, initiating graceful shutdown",
        "Graceful shutdown initiated",
        "stop handler",
        "Invoke shutdown handler: <function <lambda>",
        "shutdown handler",
        "Waiting for 0 tasks to exit gracefully",
        "All tasks have exited gracefully",
    ]
    positions = [index_of(lines, text) for text in order]
    assert positions == sorted(positions)
    assert not any("not ended by the signal" in line for line in lines)


def test_first_user_signal_enters_quiet_mode_and_the_process_goes_on(no_queue_file):
    body = """
    client.setup_signal_handler()
    print("ready", flush=True)
    while not client.is_quiet:
        time.sleep(0.01)
    print("quiet", flush=True)
    os.kill(os.getpid(), signal.SIGUSR1)
    print(f"still quiet={client.is_quiet}", flush=True)
    """
    process = start(body)
    wait_ready(process)
    process.send_signal(signal.SIGUSR1)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    lines = out.splitlines()
    assert sum("Received SIGUSR1, entering quiet mode (no new jobs)" in line for line in lines) == 2
    assert sum("Tavrin entering quiet mode (worker stops claiming new jobs)" in line for line in lines) == 1
    assert "still quiet=True" in lines
    assert not any("Graceful shutdown" in line for line in lines)


def test_quit_ends_a_supervised_child_at_once(no_queue_file):
    body = "client.watch_parent_pid()\nclient.apply_worker_config(0)\n" + WAIT
    status, lines, err = deliver(start(body), signal.SIGQUIT)
    assert status == 0, err
    assert any(" WARN " in line and "Received SIGQUIT, exiting immediately" in line for line in lines)
    assert "stop handler" not in lines and "shutdown handler" not in lines
    assert not any("Graceful shutdown" in line for line in lines)


def test_watch_after_installation_counts_for_the_handler(no_queue_file):
    # The handler's copy shares the context the parent is recorded in.
    body = """
    client.setup_signal_handler()
    client.watch_parent_pid()
    print("ready", flush=True)
    time.sleep(10)
    """
    status, lines, err = deliver(start(body), signal.SIGQUIT)
    assert status == 0, err
    assert any("Received SIGQUIT, exiting immediately" in line for line in lines)


def test_quit_drains_a_standalone_process(no_queue_file):
    status, lines, err = deliver(start(WAIT), signal.SIGQUIT)
    assert status == 0, err
    drain = index_of(lines, "Received SIGQUIT (standalone process), draining gracefully")
    assert index_of(lines, "Graceful shutdown initiated") > drain
    assert index_of(lines, "shutdown handler") > index_of(lines, "stop handler") > drain


def test_handlers_installed_without_a_terminal(no_queue_file):
    body = """
    client.setup_signal_handler()
    names = ("SIGINT", "SIGTERM", "SIGQUIT", "SIGTSTP", "SIGUSR1")
    handlers = {name: signal.getsignal(getattr(signal, name)) for name in names}
    first = handlers["SIGINT"]
    assert all(handler is first for handler in handlers.values()), handlers
    assert first.func.__name__ == "signal_handler" and first.args == ()
    bound = first.keywords["tavrin"]
    assert type(bound).__name__ == "Tavrin" and bound is not client
    assert not hasattr(__import__("tavrin"), "signal_handler")
    """
    process = start(body)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    lines = out.splitlines()
    assert index_of(lines, "Setting up signal handlers") < index_of(
        lines, "Signal handlers registered: SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGUSR1"
    )
    assert not any("stdin is a tty" in line for line in lines)


def test_terminal_stop_is_left_to_the_shell_on_a_terminal(no_queue_file):
    controller, terminal = os.openpty()
    body = """
    client.setup_signal_handler()
    assert signal.getsignal(signal.SIGTSTP) is signal.SIG_DFL
    assert signal.getsignal(signal.SIGUSR1).func.__name__ == "signal_handler"
    """
    process = start(body, stdin=terminal)
    os.close(terminal)
    out, err = process.communicate(timeout=30)
    os.close(controller)
    assert process.returncode == 0, err
    lines = out.splitlines()
    tty = index_of(lines, "stdin is a tty; SIGTSTP left to shell job control (use SIGUSR1 for quiet mode)")
    assert index_of(lines, "Signal handlers registered: SIGINT, SIGTERM, SIGQUIT, SIGUSR1") > tty
    assert not any("SIGTSTP," in line or line.endswith("SIGTSTP") for line in lines[tty + 1 :])


def test_handler_called_directly(no_queue_file):
    # Other objects can be bound; their failures are logged and the process goes on.
    body = """
    client.setup_signal_handler()
    handler = signal.getsignal(signal.SIGTERM)
    function = handler.func

    class Failing:
        def quiet(self):
            raise ValueError("no quiet")
        def graceful_shutdown(self):
            raise KeyError("no shutdown")

    assert function(10, None, Failing()) is None
    assert function(signum=3, _frame=None, tavrin=Failing()) is None
    for bad, error in (("15", TypeError), (2**31, OverflowError)):
        try:
            function(bad, None, Failing())
        except error as raised:
            assert str(raised).startswith("argument 'signum': "), raised
        else:
            raise AssertionError(bad)
    print("direct calls done", flush=True)
    handler(15, None)
    sys.exit(3)
    """
    process = start(body)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    lines = out.splitlines()
    quiet_error = index_of(
        lines, "Error calling quiet: PyErr { type: <class 'ValueError'>, value: ValueError('no quiet')"
    )
    assert " ERROR " in lines[quiet_error]
    standalone = index_of(lines, "Received SIGQUIT (standalone process), draining gracefully")
    assert index_of(lines, "Error calling graceful_shutdown: PyErr { type: <class 'KeyError'>") > standalone
    done = index_of(lines, "direct calls done")
    received = index_of(lines, "Received signal 15, initiating graceful shutdown")
    assert done < received < index_of(lines, "Graceful shutdown initiated")


def test_setup_outside_the_main_thread_is_refused(no_queue_file):
    body = """
    import threading
    errors = []
    before = signal.getsignal(signal.SIGINT)  # ignored when started as a background job
    def install():
        try:
            client.setup_signal_handler()
        except ValueError as error:
            errors.append(str(error))
    thread = threading.Thread(target=install)
    thread.start()
    thread.join()
    assert errors and "main thread" in errors[0], errors
    assert signal.getsignal(signal.SIGINT) is before
    """
    process = start(body)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    assert "Setting up signal handlers" in out
    assert "Signal handlers registered" not in out
