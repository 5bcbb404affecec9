"""Every Python example of the README runs as written, on SQLite, so the guide cannot drift from the module.

Each ```python block runs as a script of its own in a fresh working directory, as a reader who pasted it would
run it. A ```yaml block whose first line is a comment naming a file ("# config/queue.yml") is written to that
file for the Python blocks that follow it in the same section. A block that cannot run is marked with the line
"<!-- not run: why -->" just above it. The blocks of the sections that show typed code also pass mypy --strict
against the module's stub, as they would in a reader's type-checked project.
"""

import ast
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from conftest import child_environment, wait_for
from tavrin import ActiveJob

README = Path(__file__).resolve().parents[2] / "README.md"
STUBS = Path(__file__).resolve().parents[2] / "stubs"
TYPED_SECTIONS = {"Resumable steps"}
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
FILE_COMMENT = re.compile(r"#\s*(\S+\.ya?ml)\s*\n")
NOT_RUN = "<!-- not run:"


def examples():
    """(section, index, code, files) for each Python block, files being {path: text} of its section."""
    text = README.read_text(encoding="utf-8")
    found = []
    section, files, index = "", {}, 0
    position = 0
    for match in FENCE.finditer(text):
        for heading in re.findall(r"^## (.+)$", text[position : match.start()], re.MULTILINE):
            section, files, index = heading, {}, 0
        position = match.end()
        language, body = match.group(1), match.group(2)
        preceding = text[: match.start()].rstrip().splitlines()[-1:]
        if preceding and preceding[0].startswith(NOT_RUN):
            continue
        if language == "yaml":
            named = FILE_COMMENT.match(body)
            if named:
                files = {**files, named.group(1): body}
        elif language == "python":
            index += 1
            found.append(pytest.param(body, dict(files), id=f"{section} #{index}"))
    return found


def section_of(example):
    return example.id.rsplit(" #", 1)[0]


EXAMPLES = examples()


def test_the_readme_has_examples_in_every_section_that_promises_one():
    sections = {section_of(param) for param in EXAMPLES}
    assert {"Quick start", "Job classes", "Enqueue options", "Running workers", "Resumable steps"} <= sections
    assert TYPED_SECTIONS <= sections


@pytest.mark.parametrize("code, files", EXAMPLES)
def test_example_runs(tmp_path, code, files):
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    script = tmp_path / "example.py"
    script.write_text(code)
    result = subprocess.run(
        [sys.executable, str(script)],
        cwd=tmp_path,
        env=child_environment(TAVRIN_LOG="error"),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "code", [pytest.param(param.values[0], id=param.id) for param in EXAMPLES if section_of(param) in TYPED_SECTIONS]
)
def test_typed_example_passes_mypy(tmp_path, code):
    script = tmp_path / "example.py"
    script.write_text(code)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
        cwd=tmp_path,
        env=child_environment(MYPYPATH=str(STUBS)),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


# Job classes of the worker-loop test: what each Plain run saw, by its argument.
plain_runs = {}


class Unstorable(ActiveJob):
    """Runs, but the server refuses every change of its row: its outcome cannot be stored."""

    def perform(self):
        pass


class Plain(ActiveJob):
    def perform(self, n):
        plain_runs[n] = threading.get_ident()


def refuse_outcomes_of(database, class_name):
    """A trigger that refuses every update of the jobs rows of `class_name`. Returns the clean-up of what would
    outlive the test's tables."""
    table, name = database.table("jobs"), f"{database.prefix}_refuse"
    if database.backend == "postgres":
        database.query(
            f"""CREATE FUNCTION "{name}"() RETURNS trigger LANGUAGE plpgsql AS $$
                BEGIN RAISE EXCEPTION 'refused'; END $$;
                CREATE TRIGGER "{name}" BEFORE UPDATE ON {table} FOR EACH ROW
                WHEN (NEW.class_name = '{class_name}') EXECUTE FUNCTION "{name}"()"""
        )
        return lambda: database.query(f'DROP FUNCTION "{name}"() CASCADE')
    if database.backend == "mysql":
        database.query(
            f"""DELIMITER //
                CREATE TRIGGER `{name}` BEFORE UPDATE ON {table} FOR EACH ROW BEGIN
                IF NEW.class_name = '{class_name}' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF;
                END //"""
        )
    else:
        database.query(
            f"""CREATE TRIGGER "{name}" BEFORE UPDATE ON {table} WHEN NEW.class_name = '{class_name}'
                BEGIN SELECT RAISE(ABORT, 'refused'); END;"""
        )
    return lambda: None  # the trigger goes with its table


def worker_loop(section):
    """The README's worker loop of `section`: its block's imports and its function work(), which runs on `tv`."""
    code = next(param.values[0] for param in EXAMPLES if section_of(param) == section and "def work(" in param.values[0])
    kept = [
        node
        for node in ast.parse(code).body
        if isinstance(node, (ast.Import, ast.ImportFrom)) or (isinstance(node, ast.FunctionDef) and node.name == "work")
    ]
    return compile(ast.Module(body=kept, type_ignores=[]), f"README.md ({section})", "exec")


# perform() raises when a job's outcome could not be stored. A loop whose threads ended on it would leave the
# worker claiming jobs that no thread takes, for good: as many such jobs as there are threads, then plain ones,
# which must still run, on the loop's own threads.
@pytest.mark.parametrize("section", ["Quick start", "Running workers"])
def test_a_readme_worker_loop_goes_on_after_perform_raises(client, database, section):
    namespace = {"tv": client}
    exec(worker_loop(section), namespace)
    client.register_job_class(Unstorable)
    client.register_job_class(Plain)
    drop_trigger = refuse_outcomes_of(database, "Unstorable")
    plain_runs.clear()
    threads = [threading.Thread(target=namespace["work"], daemon=True) for _ in range(client.worker_threads)]
    try:
        for _ in threads:
            client.perform_later(Unstorable)
        client.spawn_job_claim_poller()
        for thread in threads:
            thread.start()
        failed = f"SELECT COUNT(*) FROM {database.table('failed_executions')}"
        assert wait_for(lambda: database.query(failed) == [[str(len(threads))]], 60)
        for n in range(5):
            client.perform_later(Plain, n)
        assert wait_for(lambda: len(plain_runs) == 5, 30), f"{len(plain_runs)} of 5 plain jobs ran"
        assert set(plain_runs.values()) <= {thread.ident for thread in threads}
    finally:
        client.close()
        for thread in threads:
            thread.join(10)
        drop_trigger()
