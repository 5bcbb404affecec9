"""Enqueue throughput of no-op jobs, against a C++ baseline run in the same go.

For each backend: single perform_later and perform_all_later (batches of
1,000) from one Python thread and from 8, then the baseline: the same rows (a
jobs row and a ready execution per job, one transaction per job) written by
bench/enqueue_baseline through the database layer, with no Python in between.

    PYTHONPATH=build/dev .venv/bin/python bench/enqueue_bench.py [--jobs N] [--backends sqlite,postgres,mysql]

The databases are those of the tests (TAVRIN_TEST_POSTGRES_URL, TAVRIN_TEST_MYSQL_URL);
each run uses tables of its own and drops them at the end.
"""

import argparse
import os
import platform
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
from pathlib import Path

os.environ.setdefault("TAVRIN_LOG", "warn")

import tavrin  # noqa: E402
from tavrin import ActiveJob  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
BATCH = 1000
THREADS = 8


class NoOp(ActiveJob):
    def perform(self):
        pass


class JobDescriptor:
    def __init__(self, job_class):
        self.job_class, self.args, self.kwargs, self.options = job_class, (), {}, {}


def backend_urls(selected, scratch):
    urls = {
        "sqlite": f"sqlite:///{scratch / 'bench.db'}",
        "postgres": os.environ.get("TAVRIN_TEST_POSTGRES_URL", "postgres://postgres@127.0.0.1:5432/test"),
        "mysql": os.environ.get("TAVRIN_TEST_MYSQL_URL", "mysql://root@127.0.0.1:3306/test"),
    }
    return [(name, urls[name]) for name in selected]


def drop_tables(backend, url, prefix):
    tables = [
        "ready_executions", "claimed_executions", "scheduled_executions", "failed_executions",
        "blocked_executions", "recurring_executions", "recurring_tasks", "pauses", "processes", "semaphores", "jobs",
    ]  # fmt: skip
    names = [f"{prefix}_{table}" for table in tables]
    if backend == "postgres":
        sql = "DROP TABLE IF EXISTS " + ", ".join(f'"{name}"' for name in names) + " CASCADE"
        subprocess.run(["psql", url, "-X", "-q", "-c", sql], check=True, capture_output=True)
    elif backend == "mysql":
        parsed = urllib.parse.urlsplit(url)
        sql = "SET FOREIGN_KEY_CHECKS = 0; DROP TABLE IF EXISTS " + ", ".join(f"`{name}`" for name in names)
        command = ["mariadb", "-h", parsed.hostname, "-P", str(parsed.port or 3306), "-u", parsed.username or "root"]
        if parsed.password:
            command.append(f"-p{urllib.parse.unquote(parsed.password)}")
        subprocess.run(command + [parsed.path.lstrip("/"), "-e", sql], check=True, capture_output=True)


def in_threads(threads, work):
    """Jobs per second of `work(thread_index)` run on `threads` threads at once; work returns its job count."""
    counts = [0] * threads
    start = threading.Barrier(threads + 1)

    def run(index):
        start.wait()
        counts[index] = work(index)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    start.wait()
    began = time.perf_counter()
    for worker in workers:
        worker.join()
    return sum(counts) / (time.perf_counter() - began)


def single(client, jobs):
    def work(_):
        for _ in range(jobs):
            client.perform_later(NoOp)
        return jobs

    return work


def bulk(client, batches):
    def work(_):
        for _ in range(batches):
            client.perform_all_later([JobDescriptor(NoOp) for _ in range(BATCH)])
        return batches * BATCH

    return work


def baseline(binary, url, prefix, jobs, threads):
    output = subprocess.run([binary, url, prefix, str(jobs), str(threads)], check=True, capture_output=True, text=True)
    return float(output.stdout.split()[1])


def measure(backend, url, args):
    prefix = "bench" + uuid.uuid4().hex[:8]
    client = tavrin.Tavrin(url, table_name_prefix=prefix)
    try:
        client.create_tables()
        client.register_job_class(NoOp)
        single(client, 50)(0)  # connections and statements warmed up
        per_thread = max(args.jobs // THREADS, 1)
        batches = max(args.batches // THREADS, 1)
        rates = {
            ("baseline", 1): baseline(args.baseline, url, prefix, args.jobs, 1),
            ("baseline", THREADS): baseline(args.baseline, url, prefix, per_thread, THREADS),
            ("perform_later", 1): in_threads(1, single(client, args.jobs)),
            ("perform_later", THREADS): in_threads(THREADS, single(client, per_thread)),
            ("perform_all_later", 1): in_threads(1, bulk(client, args.batches)),
            ("perform_all_later", THREADS): in_threads(THREADS, bulk(client, batches)),
        }
    finally:
        client.close()
        drop_tables(backend, url, prefix)
    return rates


def report(backend, rates):
    for (mode, threads), rate in rates.items():
        ratio = rate / rates[("baseline", threads)]
        print(f"{backend:<9} {mode:<18} {threads:>7} {rate:>12,.0f} {ratio:>11.2f}x")
    for threads in (1, THREADS):
        speedup = rates[("perform_all_later", threads)] / rates[("perform_later", threads)]
        print(f"{backend:<9} {'bulk / single':<18} {threads:>7} {'':>12} {speedup:>11.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=2000, help="single enqueues per measurement (default 2000)")
    parser.add_argument("--batches", type=int, default=16, help="bulk batches of 1,000 per measurement (default 16)")
    parser.add_argument("--backends", default="sqlite,postgres,mysql")
    parser.add_argument("--baseline", default=str(ROOT / "build/dev/enqueue_baseline"))
    args = parser.parse_args()
    run_backends(args, f"{'backend':<9} {'mode':<18} {'threads':>7} {'jobs/s':>12} {'vs baseline':>12}", measure, report)


def run_backends(args, header, measure, report):
    """Prints the machine and `header`, then `report(backend, measure(backend, url, args))` per backend."""
    print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} CPUs, "
          f"{platform.system()} {platform.release()}, Python {platform.python_version()}")
    print(header)
    with tempfile.TemporaryDirectory() as scratch:
        for backend, url in backend_urls(args.backends.split(","), Path(scratch)):
            report(backend, measure(backend, url, args))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
