"""Every Python example of the README runs as written, on SQLite, so the guide cannot drift from the module.

Each ```python block runs as a script of its own in a fresh working directory, as a reader who pasted it would
run it. A ```yaml block whose first line is a comment naming a file ("# config/queue.yml") is written to that
file for the Python blocks that follow it in the same section. A block that cannot run is marked with the line
"<!-- not run: why -->" just above it. The blocks of the sections that show typed code also pass mypy --strict
against the module's stub, as they would in a reader's type-checked project.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import child_environment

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
