#!/usr/bin/env bash
# Installs the module into the project's .venv, then runs the example
# application on the default SQLite database (examples/tavrin_demo.db): it
# declares a few job classes, enqueues them, starts the roles and a pool of
# worker threads, and shows what happened to each job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if ! compgen -G "build/wheel-*/build.ninja" >/dev/null; then
  echo "demo: building the module for the first time: about 5 to 10 minutes on 8 cores;" \
       "its steps and the compiler's [n/N] progress follow"
fi
# The build requirements are pinned in requirements-dev.txt, which setup.sh
# installed. -v lets pip show the build as it goes rather than a silent wait.
.venv/bin/python -m pip install -v --no-build-isolation .
cd examples && ../.venv/bin/python demo.py
