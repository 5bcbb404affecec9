"""A parent that keeps the module's threads busy (the roles of spawn_all(), two worker threads, the dashboard
serving a page client) and forks children that leave at once through sys.exit(), a few at a time. A child still
there after the deadline is killed and counted. Prints "ended <n> hung <n> failed <n>" (failed: ended with a
status other than 0); exits 0 when every child ended with 0.

    python fork_storm.py <database-url> <table-prefix> <forks> <deadline-seconds>
"""

import http.client
import locale
import os
import signal
import socket
import sys
import threading
import time

from tavrin import ActiveJob, Tavrin

url, prefix, forks, deadline = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
AT_ONCE = 8
# As an application that set its locale: formatting an error text then searches message catalogues, which
# holds the C library's locale lock longer than in the "C" locale.
locale.setlocale(locale.LC_ALL, "C.UTF-8")

tv = Tavrin(url, table_name_prefix=prefix, worker_threads=2, worker_polling_interval=0.01)
tv.create_tables()


class Tick(ActiveJob):
    def perform(self, n):
        pass


tv.register_job(Tick)


def work():
    while True:
        execution = tv.pick_job()
        try:
            execution.perform()
        finally:
            tv.notify_idle()


def enqueue():
    n = 0
    while True:
        Tick.perform_later(n)
        n += 1
        time.sleep(0.005)


def read_pages(port):
    while True:
        page = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for path in ("/", "/queues", "/health"):
            page.request("GET", path)
            page.getresponse().read()
        page.close()


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
tv.start_control_plane(f"127.0.0.1:{port}")
tv.spawn_all()
for target, args in [(work, ()), (work, ()), (enqueue, ()), (read_pages, (port,))]:
    threading.Thread(target=target, args=args, daemon=True).start()


def reap(children):
    """Waits for `children` until the deadline; returns their exit statuses, None for each one killed then."""
    statuses = []
    end = time.monotonic() + deadline
    while children and time.monotonic() < end:
        waiting = []
        for pid in children:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                statuses.append(os.waitstatus_to_exitcode(status))
            else:
                waiting.append(pid)
        children = waiting
        time.sleep(0.002)
    for pid in children:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        statuses.append(None)
    return statuses


statuses = []
while len(statuses) < forks:
    children = []
    for _ in range(min(AT_ONCE, forks - len(statuses))):
        pid = os.fork()
        if pid == 0:
            sys.exit(0)
        children.append(pid)
    statuses += reap(children)

hung = statuses.count(None)
failed = len(statuses) - hung - statuses.count(0)
print(f"ended {statuses.count(0)} hung {hung} failed {failed}", flush=True)
os._exit(1 if hung or failed else 0)
