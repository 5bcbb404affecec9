"""The README's main command: the example application runs its jobs end to
end on SQLite and ends with a graceful shutdown (exit status 0)."""

import shutil
import subprocess
import sys
from pathlib import Path

from conftest import child_environment

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_demo_runs_every_job_and_exits_cleanly(tmp_path):
    for name in ("demo.py", "worker_threads.py", "recurring.yml"):
        shutil.copy(EXAMPLES / name, tmp_path / name)
    done = subprocess.run(
        [sys.executable, "demo.py"], cwd=tmp_path, env=child_environment(), capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "every job ran" in done.stdout
    assert "declined, will be retried" in done.stdout and "charged" in done.stdout
    assert done.stdout.count("beat") >= 2
