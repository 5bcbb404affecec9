#!/usr/bin/env bash
# Installs the module into the project's .venv, then runs the example
# application on the default SQLite database (examples/tavrin_demo.db): it
# declares a few job classes, enqueues them, starts the roles and a pool of
# worker threads, and shows what happened to each job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The build requirements are pinned in requirements-dev.txt, which setup.sh installed.
.venv/bin/python -m pip install -q --no-build-isolation .
cd examples && ../.venv/bin/python demo.py
