"""End-to-end drain throughput and pick-up latency of no-op jobs, against a C++ baseline run in the same go.

For each backend:
- drain: 10,000 no-op jobs enqueued in bulk, then drained by this process's
  worker (its claim loop started with spawn_job_claim_poller()) and 8 Python
  threads that call pick_job() and perform(); jobs per second from the start
  of the worker to the last job stored as finished;
- baseline: the smallest SQL queue (one INSERT per job, one take-and-delete
  per job: DELETE ... FOR UPDATE SKIP LOCKED ... RETURNING, or the backend's
  equivalent) drained by bench/drain_baseline from 8 C++ threads through the
  database layer, with no Python in between;
- pick-up: enqueue to job start with an idle worker, one job at a time, p50
  and p99 (PostgreSQL with and without NOTIFY; the others poll);
- idle: the CPU the process uses while its worker waits for work.

    PYTHONPATH=build/dev .venv/bin/python bench/drain_bench.py [--jobs N] [--backends sqlite,postgres,mysql]

The databases are those of the tests (TAVRIN_TEST_POSTGRES_URL, TAVRIN_TEST_MYSQL_URL);
each run uses tables of its own and drops them at the end.
"""

import argparse
import logging
import os
import random
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

os.environ.setdefault("TAVRIN_LOG", "warn")

import tavrin  # noqa: E402
from tavrin import ActiveJob  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from enqueue_bench import drop_tables, run_backends  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
THREADS = 8
BATCH = 1000


class Tally:
    """Finished jobs, and when each sample job started."""

    def __init__(self):
        self.lock = threading.Lock()
        self.done = 0
        self.all_done = threading.Event()
        self.target = 0
        self.started = {}

    def expect(self, count):
        with self.lock:
            self.done, self.target = 0, count
            self.all_done.clear()

    def finish(self):
        with self.lock:
            self.done += 1
            if self.done == self.target:
                self.all_done.set()


tally = Tally()


class NoOp(ActiveJob):
    def perform(self):
        pass


class Probe(ActiveJob):
    def perform(self, sample):
        tally.started[sample] = time.perf_counter()


class JobDescriptor:
    def __init__(self, job_class):
        self.job_class, self.args, self.kwargs, self.options = job_class, (), {}, {}


def worker_thread(client):
    while True:
        try:
            execution = client.pick_job()
        except RuntimeError:
            return
        try:
            execution.perform()
        except Exception:
            # Not stored, or given back unrun: not counted, but the thread goes
            # on, or the jobs claimed for it would wait for nobody.
            logging.exception("job %s", execution.id)
        else:
            tally.finish()


def start_worker(client, threads):
    client.spawn_job_claim_poller()
    workers = [threading.Thread(target=worker_thread, args=(client,), daemon=True) for _ in range(threads)]
    for worker in workers:
        worker.start()
    return workers


def make_client(url, prefix, **settings):
    client = tavrin.Tavrin(url, table_name_prefix=prefix, worker_threads=THREADS, **settings)
    client.register_job_class(NoOp)
    client.register_job_class(Probe)
    return client


def drain(url, prefix, jobs):
    """Jobs per second of one worker with THREADS Python threads, from its start to the last stored outcome."""
    client = make_client(url, prefix)
    try:
        for _ in range(jobs // BATCH):
            client.perform_all_later([JobDescriptor(NoOp) for _ in range(BATCH)])
        client.perform_all_later([JobDescriptor(NoOp) for _ in range(jobs % BATCH)])
        tally.expect(jobs)
        began = time.perf_counter()
        start_worker(client, THREADS)
        if not tally.all_done.wait(600):
            raise RuntimeError(f"only {tally.done} of {jobs} jobs ran")
        return jobs / (time.perf_counter() - began)
    finally:
        client.close()


def pick_up(url, prefix, samples, **settings):
    """Enqueue-to-start latencies in ms of jobs enqueued one at a time for an idle worker."""
    client = make_client(url, prefix, **settings)
    try:
        start_worker(client, 1)
        time.sleep(0.5)  # registered and idle
        latencies = []
        for sample in range(samples):
            tally.expect(1)
            enqueued = time.perf_counter()
            client.perform_later(Probe, sample)
            if not tally.all_done.wait(10):
                raise RuntimeError(f"sample {sample} did not run")
            latencies.append((tally.started[sample] - enqueued) * 1000)
            time.sleep(random.uniform(0.01, 0.03))
        return latencies
    finally:
        client.close()


def idle_cpu(url, prefix, seconds=5.0):
    """Percent of one CPU this process uses while its worker waits for work."""
    client = make_client(url, prefix)
    try:
        start_worker(client, THREADS)
        time.sleep(1)
        cpu, wall = time.process_time(), time.perf_counter()
        time.sleep(seconds)
        return 100 * (time.process_time() - cpu) / (time.perf_counter() - wall)
    finally:
        client.close()


def baseline(binary, url, jobs):
    table = "bench" + uuid.uuid4().hex[:8] + "_queue"
    output = subprocess.run([binary, url, table, str(jobs), str(THREADS)], check=True, capture_output=True, text=True)
    figures = dict(line.split() for line in output.stdout.splitlines())
    return float(figures["drain_jobs_per_second"])


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure(backend, url, args):
    prefix = "bench" + uuid.uuid4().hex[:8]
    setup = tavrin.Tavrin(url, table_name_prefix=prefix)
    setup.create_tables()
    setup.close()
    try:
        rows = [("baseline", baseline(args.baseline, url, args.jobs), None)]
        rows.append(("drain", drain(url, prefix, args.jobs), None))
        # The enqueue's NOTIFY is throttled to one per queue per second by
        # default; samples come faster, so the NOTIFY mode lifts the throttle
        # to measure the notification's own path.
        modes = [
            ("pick-up, NOTIFY", {"notify_throttle_interval": 0}),
            ("pick-up, polling", {"use_listen_notify": False}),
        ]
        for mode, settings in modes if backend == "postgres" else modes[1:]:
            rows.append((mode, None, pick_up(url, prefix, args.samples, **settings)))
        rows.append(("idle CPU", idle_cpu(url, prefix), None))
    finally:
        drop_tables(backend, url, prefix)
    return rows


def report(backend, rows):
    base = rows[0][1]
    for mode, rate, latencies in rows:
        if latencies is not None:
            p50, p99 = percentile(latencies, 50), percentile(latencies, 99)
            print(f"{backend:<9} {mode:<18} {'':>10} {'':>9}  p50 {p50:6.2f} ms  p99 {p99:6.2f} ms")
        elif mode == "idle CPU":
            print(f"{backend:<9} {mode:<18} {rate:>9.1f}%")
        else:
            print(f"{backend:<9} {mode:<18} {rate:>10,.0f} {rate / base:>8.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=10000, help="jobs drained per measurement (default 10000)")
    parser.add_argument("--samples", type=int, default=200, help="pick-up samples (default 200)")
    parser.add_argument("--backends", default="sqlite,postgres,mysql")
    parser.add_argument("--baseline", default=str(ROOT / "build/dev/drain_baseline"))
    args = parser.parse_args()
    run_backends(args, f"{'backend':<9} {'mode':<18} {'jobs/s':>10} {'vs base':>9}", measure, report)


if __name__ == "__main__":
    main()
