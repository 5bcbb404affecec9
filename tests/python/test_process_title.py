"""The process title as listings show it: the argument area in /proc/<pid>/cmdline and the kernel name."""

import subprocess
import sys
import textwrap

import pytest

from conftest import child_environment

# The child sets titles when told to on stdin and reports "done" after each one.
CHILD = """
import sys
from tavrin import Tavrin
client = Tavrin("sqlite::memory:")
for line in sys.stdin:
    command = line.rstrip("\\n")
    if command == "slot":
        client.apply_worker_config(1)
    else:
        kind, _, details = command.partition(" ")
        client.set_proc_title(kind, details if details != "-" else None)
    print("done", flush=True)
"""

QUEUE_FILE = """
workers:
  - queues: "*"
    processes: 2
"""


@pytest.fixture
def child(no_queue_file):
    """A child in a directory named "billing-app" with application name "billing", outside any checkout."""
    workdir = no_queue_file.parent / "billing-app"
    workdir.mkdir()
    (workdir / "queue.yml").write_text(textwrap.dedent(QUEUE_FILE))
    process = subprocess.Popen(
        [sys.executable, "-c", CHILD, "a-long-argument-that-leaves-room-for-the-title" * 2],
        cwd=workdir,
        env=child_environment(TAVRIN_NAME="billing", GIT_CEILING_DIRECTORIES=str(workdir.parent)),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )

    def title(command):
        process.stdin.write(command + "\n")
        process.stdin.flush()
        # Log lines share the output.
        for line in process.stdout:
            if line.strip() == "done":
                break
        with open(f"/proc/{process.pid}/cmdline", "rb") as cmdline:
            area = cmdline.read()
        with open(f"/proc/{process.pid}/comm") as comm:
            return area, comm.read().rstrip("\n")

    yield title
    process.stdin.close()
    process.wait(timeout=30)


def test_titles_replace_the_command_line(child):
    area, comm = child("worker 3")
    assert area.split(b"\0")[0] == b"tavrin-billing [worker:3] billing-app"
    assert comm == "tavrin-billing "
    # A shorter title leaves nothing of the longer one behind.
    area, _ = child("supervisor -")
    assert area.rstrip(b"\0") == b"tavrin-billing [supervisor] billing-app"
    area, _ = child("worker ")
    assert area.rstrip(b"\0") == b"tavrin-billing [worker:] billing-app"


def test_a_slot_shows_in_the_bracket(child):
    child("slot")
    area, _ = child("worker -")
    assert area.rstrip(b"\0") == b"tavrin-billing [worker#0/1] billing-app"


def test_arguments_must_be_text(no_queue_file):
    import tavrin

    tv = tavrin.Tavrin("sqlite::memory:")
    with pytest.raises(TypeError, match="argument 'process_type'"):
        tv.set_proc_title(1)
    with pytest.raises(TypeError, match="argument 'details'"):
        tv.set_proc_title("worker", 3)
    tv.close()
