# The log output is fixed when the module is imported, so every case runs in
# a fresh interpreter; constructing a client is the smallest thing that logs.
import json
import os
import pty
import re
import subprocess
import sys

import pytest

import tavrin

ESCAPE = "\x1b["
CLIENT = 'import tavrin\ntavrin.Tavrin("sqlite::memory:")\n'
LOAD_AGAIN = """
import importlib.util
module_spec = importlib.util.spec_from_file_location("tavrin", tavrin.__file__)
module_spec.loader.exec_module(importlib.util.module_from_spec(module_spec))
"""
CONSOLE_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z +INFO tavrin::types: \d+: PyTavrin<")
NOTICE = re.compile(r"^tavrin: .*log subscriber was already initialised.*TAVRIN_LOG_FORMAT=(\S+) ignored$")


def environment(overrides):
    inherited = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith("TAVRIN_") and name not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE")
    }
    # The children run elsewhere, so a relative search path would not find the module.
    inherited["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(tavrin.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    return {**inherited, **overrides}


@pytest.fixture
def run(tmp_path):
    """Runs `code` with standard output redirected to a pipe; returns (stdout, stderr)."""

    def run(code=CLIENT, **env):
        result = subprocess.run(
            [sys.executable, "-c", code],
            env=environment(env),
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert result.returncode == 0, result.stderr
        return result.stdout, result.stderr

    return run


@pytest.fixture
def run_on_terminal(tmp_path):
    """Runs `code` with standard output on a pseudo-terminal; returns its output."""

    def run(code=CLIENT, **env):
        controller, terminal = pty.openpty()
        process = subprocess.Popen(
            [sys.executable, "-c", code],
            env=environment(env),
            cwd=tmp_path,
            stdout=terminal,
            stderr=subprocess.PIPE,
        )
        os.close(terminal)
        output = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            output += chunk
        os.close(controller)
        _, stderr = process.communicate(timeout=120)
        assert process.returncode == 0, stderr
        return output.decode()

    return run


def client_lines(stdout):
    return [line for line in stdout.splitlines() if "PyTavrin<" in line]


def test_console_by_default(run):
    stdout, stderr = run()
    assert stderr == ""
    assert len(client_lines(stdout)) == 1
    assert CONSOLE_LINE.match(client_lines(stdout)[0])
    assert ESCAPE not in stdout


def test_console_lines_hold_no_debug_events(run):
    stdout, _ = run()
    assert not re.search(r"\b(DEBUG|TRACE)\b", stdout)


@pytest.mark.parametrize(
    "env, coloured",
    [
        ({}, True),
        ({"TAVRIN_COLOR": "never"}, False),
        ({"TAVRIN_COLOR": "NEVER"}, True),
        ({"TAVRIN_COLOR": "always"}, True),
        ({"NO_COLOR": "1"}, True),
        ({"TAVRIN_LOG_FORMAT": "json", "TAVRIN_COLOR": "always"}, False),
        ({"TAVRIN_LOG_FORMAT": "logfmt", "TAVRIN_COLOR": "always"}, False),
    ],
)
def test_colour_on_a_terminal(run_on_terminal, env, coloured):
    output = run_on_terminal(**env)
    assert "PyTavrin<" in output
    assert (ESCAPE in output) == coloured


@pytest.mark.parametrize(
    "env, coloured",
    [
        ({"TAVRIN_COLOR": "always"}, True),
        ({"TAVRIN_COLOR": "ALWAYS"}, False),
        ({"TAVRIN_COLOR": "yes"}, False),
        ({"CLICOLOR_FORCE": "1"}, False),
    ],
)
def test_colour_when_redirected(run, env, coloured):
    stdout, _ = run(**env)
    (line,) = client_lines(stdout)
    assert (ESCAPE in line) == coloured


def test_json_lines(run):
    stdout, _ = run(TAVRIN_LOG_FORMAT="json", TAVRIN_COLOR="always")
    assert ESCAPE not in stdout
    events = [json.loads(line) for line in stdout.splitlines()]
    client = [event for event in events if event["message"].startswith("PyTavrin<")]
    assert len(client) == 1
    keys = list(client[0])
    assert keys[:2] == ["timestamp", "level"]
    assert keys.index("message") < keys.index("target") < keys.index("line_number")
    assert client[0]["level"] == "INFO"
    assert client[0]["target"] == "tavrin::types"
    assert isinstance(client[0]["line_number"], int)
    assert not {"spans", "span", "filename", "threadName", "threadId"} & set(keys)


@pytest.mark.parametrize("name", ["JSON", "Json", "LOGFMT", "xml"])
def test_format_names_are_exact(run, name):
    stdout, stderr = run(TAVRIN_LOG_FORMAT=name)
    assert stderr == ""
    assert CONSOLE_LINE.match(client_lines(stdout)[0])


def test_logfmt_lines(run):
    stdout, _ = run(TAVRIN_LOG_FORMAT="logfmt", TAVRIN_COLOR="always")
    assert ESCAPE not in stdout
    (line,) = client_lines(stdout)
    assert re.match(r"^ts=\d{4}-\d\d-\d\dT\S+ level=info target=tavrin::types ", line)
    assert not re.search(r"\b(line|line_number|file|filename|module_path|span|span_path)=", line)


@pytest.mark.parametrize(
    "directives, client_logged, statements_logged",
    [
        ("info", True, False),
        ("warn", False, False),
        ("off", False, False),
        ("trace", True, True),
        ("TRACE", True, True),
        ("warn,tavrin::types=info", True, False),
        ("info,tavrin::types=warn", False, False),
        ("tavrin::db=trace", False, True),
        ("info,tavrin::db", True, True),
        # one malformed directive drops the whole value: the filter is "info"
        ("warn,tavrin::types=loud", True, False),
        ("trace,=info=", True, False),
        ("", True, False),
    ],
)
def test_filter_variable(run, directives, client_logged, statements_logged):
    stdout, _ = run(TAVRIN_LOG=directives)
    assert bool(client_lines(stdout)) == client_logged
    assert bool(re.search(r" TRACE tavrin::db: \d+: ", stdout)) == statements_logged


FAILING_HOOKS = """
import tavrin
from tavrin import ActiveJob, DiscardStrategy
tv = tavrin.Tavrin("sqlite::memory:")
tv.create_tables()

def fail(*args):
    raise ValueError("hook failed")

class Hooked(ActiveJob):
    discard_on = [DiscardStrategy(KeyError, handler=None)]
    after_enqueue = after_perform = after_discard = fail

    def perform(self, discard):
        if discard:
            raise KeyError("discarded")

tv.register_job_class(Hooked)
for discard in (False, True):
    job = tv.perform_later(Hooked, discard)
    tv._claim_execution(job.id).perform()
tv.on_shutdown(fail)
tv.graceful_shutdown()
"""


@pytest.mark.parametrize("directives, logged", [("off", 0), ("info", 5)])
def test_failing_hooks_are_dropped_also_where_the_filter_leaves_their_lines_out(run, directives, logged):
    stdout, stderr = run(FAILING_HOOKS, TAVRIN_LOG=directives)
    assert (stdout.count("ValueError('hook failed')"), stderr) == (logged, "")


def test_second_initialisation_keeps_the_first_output(run):
    code = "import os, tavrin\n" + 'os.environ["TAVRIN_LOG_FORMAT"] = "logfmt"\n' + LOAD_AGAIN + CLIENT
    stdout, stderr = run(code, TAVRIN_LOG_FORMAT="json")
    lines = stderr.splitlines()
    assert len(lines) == 1
    assert NOTICE.match(lines[0]).group(1) == "logfmt"
    assert [json.loads(line)["target"] for line in client_lines(stdout)] == ["tavrin::types"]


def test_second_initialisation_names_the_console_when_unset(run):
    stdout, stderr = run("import tavrin\n" + LOAD_AGAIN + LOAD_AGAIN + CLIENT)
    lines = stderr.splitlines()
    assert len(lines) == 2
    assert all(NOTICE.match(line).group(1) == "console" for line in lines)
    assert CONSOLE_LINE.match(client_lines(stdout)[0])
