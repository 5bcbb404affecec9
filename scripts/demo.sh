#!/usr/bin/env bash
# Builds and installs the module into the project's virtualenv, then runs the
# example application on the default SQLite database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/python -m pip install -q .
cd examples && ../.venv/bin/python demo.py
