#!/usr/bin/env bash
# Builds everything, then creates the job tables in the default SQLite
# database (examples/tavrin_demo.db) and lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd examples && ../build/dev/tavrin_schema_demo "${1:-sqlite://tavrin_demo.db}"
