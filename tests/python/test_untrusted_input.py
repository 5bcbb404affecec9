# Secrets in the environment, hostile queue files and names carrying control
# characters: none of them may leak into the log, forge a log line or stall
# the constructor.
import os
import re
import subprocess
import sys
import time

import tavrin
from tavrin import Tavrin

MEMORY = "sqlite::memory:"
LINE_START = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +[A-Z]+ ")


def configuration_warning(output):
    return next(line for line in output.splitlines() if "Failed to load configuration: " in line)


def test_a_secret_holding_a_dollar_never_reaches_the_debug_log(no_queue_file):
    (no_queue_file / "queue.yml").write_text("database: {url: '$TV_URL'}\nname: ${TV_NAME}\n")
    code = "import tavrin\ntavrin.Tavrin('sqlite::memory:').close()\n"
    env = {
        **os.environ,
        "PYTHONPATH": os.path.dirname(tavrin.__file__),
        "TAVRIN_LOG": "trace",
        "TV_URL": "sqlite::memory:",
        "TV_NAME": "pa$Secret9word-$ecretTail",
        "Secret9word": "ha",
    }
    result = subprocess.run(
        [sys.executable, "-c", code], env=env, cwd=no_queue_file, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    # The second pass still expands the reference the value brought in.
    log = result.stdout.splitlines()
    assert any(line.endswith("Found env var reference: TV_NAME") for line in log)
    for part in ("Secret9word", "ecretTail", "paha"):
        assert not [line for line in log if part in line]


def test_a_rejected_value_is_named_by_path_and_kind_only(no_queue_file, monkeypatch, capfd):
    cases = [
        ("database: postgres://app:S3cret@db.example/app\n", {}, "database: invalid type: string, expected struct "
         "DatabaseConfig at line 1 column 11"),
        ("workers: [{threads: $TV_THREADS}]\n", {"TV_THREADS": "S3cret"}, "workers[0].threads: invalid type: "
         "string, expected u32 at line 1 column 21"),
    ]
    for text, env, reason in cases:
        (no_queue_file / "queue.yml").write_text(text)
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        Tavrin(MEMORY).close()
        out = capfd.readouterr().out
        assert configuration_warning(out).endswith(f"Failed to load configuration: YAML error: {reason}, using defaults")
        assert "S3cret" not in out


def test_nested_aliases_are_refused_at_once(no_queue_file, capfd):
    anchors = ["a: &a [x" + ",x" * 9 + "]"]
    for previous, name in zip("abcdefgh", "bcdefghi"):
        anchors.append(f"{name}: &{name} [*{previous}" + f",*{previous}" * 9 + "]")
    (no_queue_file / "queue.yml").write_text("\n".join(anchors) + "\n")
    started = time.monotonic()
    Tavrin(MEMORY).close()
    assert time.monotonic() - started < 2
    assert "YAML error: aliases expand the document beyond " in configuration_warning(capfd.readouterr().out)


def test_control_characters_in_a_prefix_stay_on_one_console_line(no_queue_file, capfd):
    client = Tavrin(MEMORY, table_name_prefix="p\n2024-01-01T00:00:00.000000Z ERROR forged\x1b[2J\x07")
    capfd.readouterr()
    assert client.create_tables()
    client.close()
    out = capfd.readouterr().out
    assert all(LINE_START.match(line) for line in out.splitlines()), out
    assert "\x1b" not in out and "\x07" not in out
    assert r"with prefix: p\n2024-01-01T00:00:00.000000Z ERROR forged\u001b[2J\u0007" in out
