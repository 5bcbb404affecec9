"""SQLite's process-wide memory statistics, which put one global mutex on every
allocation of every connection, are off once tavrin is imported first."""

import subprocess
import sys

PROBE = """
import ctypes, sys, tempfile
if sys.argv[1] == "sqlite3-first":
    import sqlite3
import tavrin
client = tavrin.Tavrin("sqlite:///" + tempfile.mkdtemp() + "/probe.db")
client.create_tables()
client.close()
library = ctypes.CDLL("libsqlite3.so.0")
library.sqlite3_memory_highwater.restype = ctypes.c_int64
print(library.sqlite3_memory_highwater(0))
"""


def memory_high_water(order):
    done = subprocess.run([sys.executable, "-c", PROBE, order], capture_output=True, text=True, check=True)
    return int(done.stdout.split()[-1])


def test_tavrin_imported_first_turns_the_statistics_off():
    assert memory_high_water("tavrin-first") == 0


def test_python_sqlite3_imported_first_keeps_them_and_tavrin_still_works():
    assert memory_high_water("sqlite3-first") > 0
