"""Dashboard pages on production-sized tables: the median and 90th-percentile
latency of every page, one line per page and backend.

The tables hold 1,000,000 finished jobs spread over 30 days, 50 queues and
20 classes, 100,000 failed, 10,000 scheduled, 10,000 blocked, 1,000 ready and
20 claimed jobs. They are filled once per backend with set-based statements
under the prefix "scalebench" (SQLite: build/bench-scale/jobs.db) and kept for
the next run; --refill fills them anew. --pages keeps the pages whose label
contains the text; --prefix fills and reads tables of another prefix (SQLite:
build/bench-scale/<prefix>.db), so that two people measuring index changes
do not share tables.

    PYTHONPATH=build/dev .venv/bin/python bench/dashboard_scale_bench.py \
        [--backends sqlite,postgres,mysql] [--requests 15] [--refill] \
        [--pages overview] [--prefix scalebench]

PostgreSQL and MariaDB come from TAVRIN_BENCH_POSTGRES_URL and
TAVRIN_BENCH_MYSQL_URL (default: the local test servers). Each backend's
dashboard runs in a process of its own; requests are sent one after another
on one keep-alive connection, after two warm-up requests per page.
"""

import argparse
import http.client
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dashboard_bench import free_port, wait_until_listening  # noqa: E402

import tavrin  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
PREFIX = "scalebench"  # replaced by --prefix
FINISHED, FAILED, SCHEDULED, BLOCKED, READY, CLAIMED = 1_000_000, 100_000, 10_000, 10_000, 1_000, 20
QUEUES, CLASSES, DAYS = 50, 20, 30

# Job ids are given in consecutive blocks, one block per state.
FIRST_FAILED = FINISHED + 1
FIRST_SCHEDULED = FIRST_FAILED + FAILED
FIRST_BLOCKED = FIRST_SCHEDULED + SCHEDULED
FIRST_READY = FIRST_BLOCKED + BLOCKED
FIRST_CLAIMED = FIRST_READY + READY
TOTAL = FIRST_CLAIMED + CLAIMED - 1

PAGES = [
    ("overview 1 h", "/?hours=1"),
    ("overview 24 h", "/?hours=24"),
    ("overview 7 d", "/?hours=168"),
    ("overview 30 d", "/?hours=720"),
    ("stats", "/stats"),
    ("health", "/health"),
    ("queues", "/queues"),
    ("queue details", "/queues/queue_7"),
    ("queue details, page 5", "/queues/queue_7?page=5"),
    ("failed jobs", "/failed-jobs"),
    ("failed jobs, page 5000", "/failed-jobs?page=5000"),
    ("failed jobs, class filter", "/failed-jobs?class_name=Job3"),
    ("failed jobs, error filter", "/failed-jobs?error_like=timeout"),
    ("in-progress jobs", "/in-progress-jobs"),
    ("blocked jobs", "/blocked-jobs"),
    ("blocked jobs, page 500", "/blocked-jobs?page=500"),
    ("scheduled jobs", "/scheduled-jobs"),
    ("scheduled jobs, page 500", "/scheduled-jobs?page=500"),
    ("finished jobs", "/finished-jobs"),
    ("finished jobs, page 50000", "/finished-jobs?page=50000"),
    ("finished jobs, queue filter", "/finished-jobs?queue_name=queue_7"),
    ("job details, finished", "/jobs/1"),
    ("job details, failed", f"/jobs/{FIRST_FAILED}"),
    ("job details, scheduled", f"/jobs/{FIRST_SCHEDULED}"),
    ("job details, blocked", f"/jobs/{FIRST_BLOCKED}"),
    ("processes", "/workers"),
    ("recurring jobs", "/recurring-jobs"),
]

SERVER = """
import sys, tavrin
tv = tavrin.Tavrin(sys.argv[1], table_name_prefix=sys.argv[3])
tv.start_control_plane(sys.argv[2])
print("ready", flush=True)
sys.stdin.read()
tv.close()
"""


def numbers(backend, count):
    """A derived table "n" with one column g = 1..count."""
    if backend == "postgres":
        return f"(SELECT g FROM generate_series(1, {count}) AS s(g)) AS n"
    if backend == "mysql":
        return f"(SELECT CAST(seq AS SIGNED) AS g FROM seq_1_to_{count}) AS n"
    return f"(WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < {count}) SELECT g FROM c) AS n"


def seconds_ago(backend, expr):
    """The UTC time `expr` seconds ago (expr may be negative: the future)."""
    if backend == "postgres":
        return f"(timezone('utc', now()) - make_interval(secs => {expr}))"
    if backend == "mysql":
        return f"(UTC_TIMESTAMP(6) - INTERVAL ({expr}) SECOND)"
    return f"strftime('%Y-%m-%d %H:%M:%S', 'now', printf('%+d seconds', -({expr})))"


def text(backend, *parts):
    if backend == "mysql":
        return "CONCAT(" + ", ".join(parts) + ")"
    return "(" + " || ".join(parts) + ")"


def cast_text(backend, expr):
    return f"CAST({expr} AS {'CHAR' if backend == 'mysql' else 'TEXT'})"


def fill_statements(backend):
    q = '`' if backend == "mysql" else '"'
    t = lambda name: f"{q}{PREFIX}_{name}{q}"  # noqa: E731
    month = DAYS * 86400

    # Consecutive ids land all over the 30 days (37 shares no factor with the
    # month's seconds, so the offsets cover it evenly).
    def spread(g):
        return f"(({g} * 37) % {month})"

    def jobs(first, count, finished_expr):
        g = f"(n.g + {first - 1})"
        return (
            f"INSERT INTO {t('jobs')} (id, queue_name, class_name, arguments, priority, active_job_id, "
            f"finished_at, created_at, updated_at) SELECT {g}, "
            f"{text(backend, repr('queue_'), cast_text(backend, f'{g} % {QUEUES}'))}, "
            f"{text(backend, repr('Job'), cast_text(backend, f'{g} % {CLASSES}'))}, "
            f"'{{\"arguments\":{{\"arguments\":[1,\"x\"]}}}}', {g} % 5, "
            f"{text(backend, repr('job-'), cast_text(backend, g))}, {finished_expr(g)}, "
            f"{seconds_ago(backend, f'{spread(g)} + 600')}, {seconds_ago(backend, f'{spread(g)} + 600')} "
            f"FROM {numbers(backend, count)}"
        )

    def per_job(first, count, table, columns, values):
        g = f"(n.g + {first - 1})"
        return (f"INSERT INTO {t(table)} ({columns}) SELECT {values(g)} FROM {numbers(backend, count)}")

    finished = lambda g: seconds_ago(backend, f"{spread(g)} + 600 - {g} % 300")  # noqa: E731
    null = lambda g: "NULL"  # noqa: E731
    now = seconds_ago(backend, "0")
    return [
        jobs(1, FINISHED, finished),
        jobs(FIRST_FAILED, FAILED, null),
        per_job(FIRST_FAILED, FAILED, "failed_executions", "job_id, error, created_at",
                lambda g: f"{g}, CASE WHEN {g} % 7 = 0 THEN "
                          f"'{{\"exception_class\":\"TimeoutError\",\"message\":\"timeout after 30 s\"}}' "
                          f"ELSE '{{\"exception_class\":\"ValueError\",\"message\":\"bad input\"}}' END, "
                          f"{seconds_ago(backend, f'{spread(g)}')}"),
        jobs(FIRST_SCHEDULED, SCHEDULED, null),
        per_job(FIRST_SCHEDULED, SCHEDULED, "scheduled_executions",
                "job_id, queue_name, priority, scheduled_at, created_at",
                lambda g: f"{g}, {text(backend, repr('queue_'), cast_text(backend, f'{g} % {QUEUES}'))}, 0, "
                          f"{seconds_ago(backend, f'-1 * ({g} % 86400 + 3600)')}, {now}"),
        jobs(FIRST_BLOCKED, BLOCKED, null),
        per_job(FIRST_BLOCKED, BLOCKED, "blocked_executions",
                "job_id, queue_name, priority, concurrency_key, expires_at, created_at",
                lambda g: f"{g}, {text(backend, repr('queue_'), cast_text(backend, f'{g} % {QUEUES}'))}, 0, "
                          f"{text(backend, repr('key_'), cast_text(backend, f'{g} % 100'))}, "
                          f"{seconds_ago(backend, '-86400')}, {now}"),
        jobs(FIRST_READY, READY, null),
        per_job(FIRST_READY, READY, "ready_executions", "job_id, queue_name, priority, created_at",
                lambda g: f"{g}, {text(backend, repr('queue_'), cast_text(backend, f'{g} % {QUEUES}'))}, 0, {now}"),
        f"INSERT INTO {t('processes')} (id, kind, last_heartbeat_at, pid, hostname, metadata, created_at, name) "
        f"VALUES (1, 'Worker', {now}, 4242, 'bench', '{{}}', {now}, 'worker-bench')",
        jobs(FIRST_CLAIMED, CLAIMED, null),
        per_job(FIRST_CLAIMED, CLAIMED, "claimed_executions", "job_id, process_id, created_at",
                lambda g: f"{g}, 1, {now}"),
    ]


def urls():
    return {
        "sqlite": f"sqlite:///{ROOT}/build/bench-scale/"
                  f"{'jobs' if PREFIX == 'scalebench' else PREFIX}.db",
        "postgres": os.environ.get("TAVRIN_BENCH_POSTGRES_URL", "postgres://postgres@127.0.0.1:5432/test"),
        "mysql": os.environ.get("TAVRIN_BENCH_MYSQL_URL", "mysql://root@127.0.0.1:3306/test"),
    }


def run_sql(backend, url, statements):
    """Runs statements with the backend's own command-line client."""
    script = ";\n".join(statements) + ";\n"
    if backend == "sqlite":
        cmd = ["sqlite3", url.split("sqlite:///", 1)[1]]
    elif backend == "postgres":
        cmd = ["psql", "-q", "-v", "ON_ERROR_STOP=1", url.replace("postgres://", "postgresql://", 1)]
    else:
        rest = url.split("mysql://", 1)[1]
        user, hostpart = rest.split("@", 1)
        hostport, database = hostpart.split("/", 1)
        host, port = hostport.split(":")
        cmd = ["mariadb", "-h", host, "-P", port, "-u", user, database]
    done = subprocess.run(cmd, input=script, text=True, capture_output=True)
    if done.returncode:
        raise RuntimeError(f"{cmd[0]} failed: {done.stderr.strip()}")
    return done.stdout


def filled(backend, url):
    q = '`' if backend == "mysql" else '"'
    try:
        out = run_sql(backend, url, [f"SELECT COUNT(*) FROM {q}{PREFIX}_jobs{q}"])
    except RuntimeError:
        return False
    return str(TOTAL) in out


def fill(backend, url):
    tv = tavrin.Tavrin(url, table_name_prefix=PREFIX)
    q = '`' if backend == "mysql" else '"'
    tables = ["recurring_executions", "claimed_executions", "ready_executions", "blocked_executions",
              "scheduled_executions", "failed_executions", "processes", "pauses", "semaphores", "jobs"]
    tv.create_tables()
    run_sql(backend, url, [f"DELETE FROM {q}{PREFIX}_{name}{q}" for name in tables])
    started = time.monotonic()
    run_sql(backend, url, fill_statements(backend))
    if backend == "postgres":
        run_sql(backend, url, [f"SELECT setval(pg_get_serial_sequence('\"{PREFIX}_{name}\"', 'id'), "
                               f"(SELECT COALESCE(MAX(id), 1) FROM \"{PREFIX}_{name}\"))"
                               for name in ("jobs", "processes")] + [f'ANALYZE "{PREFIX}_jobs"'])
    elif backend == "mysql":
        run_sql(backend, url, [f"ANALYZE TABLE `{PREFIX}_jobs`"])
    else:
        run_sql(backend, url, ["ANALYZE"])
    tv.close()
    print(f"# {backend}: filled {TOTAL:,} jobs in {time.monotonic() - started:.0f} s", flush=True)


def measure(url, requests, pages):
    port = free_port()
    server = subprocess.Popen([sys.executable, "-c", SERVER, url, f"127.0.0.1:{port}", PREFIX],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env={**os.environ, "TAVRIN_LOG": "warn"})
    try:
        assert server.stdout.readline().strip() == "ready"
        wait_until_listening(port)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        results = {}
        for label, path in pages:
            times, status = [], None
            for i in range(requests + 2):
                started = time.perf_counter()
                conn.request("GET", path)
                response = conn.getresponse()
                response.read()
                status = response.status
                if i >= 2:
                    times.append((time.perf_counter() - started) * 1000)
            times.sort()
            results[label] = (statistics.median(times), times[int(len(times) * 0.9) - 1], status)
        return results
    finally:
        server.stdin.close()
        server.wait(timeout=30)


def main():
    global PREFIX
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--backends", default="sqlite,postgres,mysql")
    parser.add_argument("--requests", type=int, default=15)
    parser.add_argument("--refill", action="store_true")
    parser.add_argument("--pages", default="")
    parser.add_argument("--prefix", default=PREFIX)
    args = parser.parse_args()
    PREFIX = args.prefix
    pages = [(label, path) for label, path in PAGES if args.pages in label]
    (ROOT / "build" / "bench-scale").mkdir(parents=True, exist_ok=True)
    backends = args.backends.split(",")
    results = {}
    for backend in backends:
        url = urls()[backend]
        if args.refill or not filled(backend, url):
            fill(backend, url)
        results[backend] = measure(url, args.requests, pages)
    print("| page | " + " | ".join(f"{b} p50 / p90 ms" for b in backends) + " |")
    print("|---|" + "---:|" * len(backends))
    for label, path in pages:
        cells = []
        for backend in backends:
            p50, p90, status = results[backend][label]
            cells.append(f"{p50:.1f} / {p90:.1f}" + ("" if status == 200 else f" ({status})"))
        print(f"| {label} `{path}` | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
