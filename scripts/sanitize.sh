#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer into
# build/asan and runs the C++ and Python suites on SQLite, PostgreSQL and
# MariaDB. Too slow for CI: run it before landing a change to memory handling
# or threads. Exits non-zero on any failing test or sanitizer report.
#
# Leaks: the C++ tests check them. Their embedded interpreter allocates
# through malloc there (PYTHONMALLOC=malloc): with its own arenas, which the
# leak checker does not scan, every large object referenced only from a small
# one looked leaked. The Python run does not check them: the interpreter keeps
# much of what it allocated until the process is gone; it still catches every
# other kind of error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/services.sh

PY=$PWD/.venv/bin/python
if [ ! -f build/asan/build.ninja ]; then
  cmake -S . -B build/asan -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_SANITIZE=ON \
    -DPython_EXECUTABLE="$PY" \
    -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)"
fi
cmake --build build/asan

export TAVRIN_TEST_POSTGRES_URL=${TAVRIN_TEST_POSTGRES_URL:-postgres://postgres@127.0.0.1:5432/test}
export TAVRIN_TEST_MYSQL_URL=${TAVRIN_TEST_MYSQL_URL:-mysql://root@127.0.0.1:3306/test}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Tests that fork while other threads allocate step aside: this ASan
# allocator is not fork-safe (a child can inherit one of its locks held).
export TAVRIN_SANITIZER_RUN=1
asan_common=check_initialization_order=1:strict_init_order=1

ASAN_OPTIONS=$asan_common:detect_leaks=1 PYTHONMALLOC=malloc \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

# The interpreter is not instrumented, so the runtime must be loaded before it
# (with libstdc++, or the runtime cannot catch C++ throws). PYTHONMALLOC=malloc
# hands Python's objects to ASan too, so a reference the module drops once too
# often shows up as a use after free. The database clients the tests call
# hang with the runtime preloaded: they run without it. Reports go to files,
# since pytest captures the stderr of a process that a report ends, and
# those of the tests' child interpreters would be lost too.
clients=build/asan/clients reports=build/asan/reports
rm -rf "$clients" "$reports"
mkdir -p "$clients" "$reports"
for tool in psql mariadb sqlite3; do
  printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$(command -v "$tool")" > "$clients/$tool"
  chmod +x "$clients/$tool"
done
sanitized_pytest() {
  ASAN_OPTIONS=$asan_common:detect_leaks=0:log_path=$PWD/$reports/asan UBSAN_OPTIONS=$UBSAN_OPTIONS:log_path=$PWD/$reports/ubsan \
    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" PYTHONMALLOC=malloc \
    PATH=$PWD/$clients:$PATH PYTHONPATH=$PWD/build/asan "$PY" -m pytest -q -n 4 "$@"
}
status=0
sanitized_pytest tests/python --ignore=tests/python/browser || status=$?
# The browser suite apart, as in the main run (Playwright's loop stays running
# in its process); the browser itself runs without the preloaded runtime.
sanitized_pytest tests/python/browser || status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  echo "sanitize: sanitizer reports from the Python tests above" >&2
  exit 1
fi
exit "$status"
