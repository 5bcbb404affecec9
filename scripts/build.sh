#!/usr/bin/env bash
# Configures and builds the core library, the extension module and the C++
# tests into build/dev.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=$PWD/.venv/bin/python
if [ ! -f build/dev/build.ninja ]; then
  echo "build: first build into build/dev (the module and the C++ tests): several minutes; its [n/N] progress follows"
  cmake -S . -B build/dev -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$PY" \
    -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)"
fi
cmake --build build/dev
