#!/usr/bin/env bash
# Builds everything and runs every test on SQLite, PostgreSQL and MariaDB.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/services.sh
scripts/build.sh

export TAVRIN_TEST_POSTGRES_URL=${TAVRIN_TEST_POSTGRES_URL:-postgres://postgres@127.0.0.1:5432/test}
export TAVRIN_TEST_MYSQL_URL=${TAVRIN_TEST_MYSQL_URL:-mysql://root@127.0.0.1:3306/test}

# The C++ tests mostly wait on the servers and on their own time-outs, so even
# a small machine runs eight at once.
ctest --test-dir build/dev --output-on-failure -j "$(( $(nproc) > 8 ? $(nproc) : 8 ))"
# The Python tests mostly wait on the servers and child processes, so they
# run in more processes than there are cores.
PYTHONPATH=$PWD/build/dev .venv/bin/python -m pytest -q -n 4 tests/python tests/tools --ignore=tests/python/browser
# The browser suite keeps Playwright's event loop running in its processes for
# the whole session, so it runs apart from tests that start loops of their own.
PYTHONPATH=$PWD/build/dev .venv/bin/python -m pytest -q -n 4 tests/python/browser
# The type stub against the module just built: a name it misses or misspells fails.
PYTHONPATH=$PWD/build/dev MYPYPATH=$PWD/stubs .venv/bin/python -m mypy.stubtest tavrin \
  --allowlist stubs/stubtest-allowlist.txt
